// The block path of a call: before the character driver takes a character, runs of whole blocks
// of plain characters are converted with vector steps. It is chosen and set up the first time
// the input and the room both exceed a block, so short calls never pay for it; the character
// driver stays the one definition of the rules, and takes every character a block cannot.
#pragma once

#include <cstdint>

#include "drivers/block_kana.h"
#include "drivers/block_levels.h"
#include "drivers/block_set.h"
#include "frame/loop.h"

namespace vuk::drivers {

template <plain_leads P, direction D> class block_path {
public:
  // Whether a block could run here; false for good once the level turns out to be none.
  bool fits(const frame::call_state& s) const { return room_for_block(s); }

  // Converts the blocks at the input position and advances past them.
  void run(frame::call_state& s, const user_conv_table* table) {
    if (!chosen_) {
      chosen_ = true;
      level_ = machine_block_level();
      min_left_ = lanes_of(level_);
      if (level_ == block_level::none) return;
      sets_.template build<P, D>(s, table);
    }
    for (;;) {
      const block_run r = convert(s);
      if (r.converted != 0) {
        s.in += r.converted;
        s.in_left -= r.converted;
        s.out += r.written;
        s.out_left -= r.written;
        s.char_len = r.ends_with_double ? 2 : 1;
      }
      if (!room_for_block(s)) return;
      // A lead the table may hold, or the call's first kana, stopped the block: decided now, the
      // block goes on.
      if (!sets_.template resolve<D>(table, s.in[0]) &&
          !kana_.template resolve<D>(s, table, s.in[0]))
        return;
    }
  }

private:
  static constexpr std::uint32_t lanes_of(block_level l) {
    switch (l) {
    case block_level::sse2:
      return 16;
    case block_level::avx2:
      return 32;
    case block_level::none:
      break;
    }
    return UINT32_MAX;
  }

  template <unsigned ranges> block_run convert_at(const frame::call_state& s) const {
#if defined(VUK_HAVE_BLOCK_LEVELS)
    if (level_ == block_level::avx2)
      return avx2::convert_blocks<D, ranges>(sets_, kana_, s.in, s.in_left, s.out, s.out_left);
    if (level_ == block_level::sse2)
      return sse2::convert_blocks<D, ranges>(sets_, kana_, s.in, s.in_left, s.out, s.out_left);
#endif
    (void)s;
    return {0, 0, false};
  }

  block_run convert(const frame::call_state& s) const {
    if (!sets_.any_checked) return convert_at<0>(s);
    return sets_.one_range ? convert_at<1>(s) : convert_at<lead_ranges>(s);
  }

  bool room_for_block(const frame::call_state& s) const {
    return s.in_left > min_left_ && s.out_left > min_left_;
  }

  bool chosen_ = false;
  block_level level_ = block_level::none;
  std::uint32_t min_left_ = 16;  // the narrowest level's block, until one is chosen
  block_sets sets_;
  kana_sets kana_;
};

}  // namespace vuk::drivers
