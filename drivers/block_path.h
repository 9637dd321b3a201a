// The block path of a call: before the character driver takes a character, runs of whole blocks
// of plain characters are converted with vector steps. It is chosen and set up the first time
// the input and the room both exceed a block, so short calls never pay for it; the character
// driver stays the one definition of the rules, and takes every character a block cannot.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "drivers/block_kana.h"
#include "drivers/block_set.h"
#include "drivers/block_steps.h"
#include "frame/loop.h"

namespace vuk::drivers {

// The input bytes the character driver takes first in a call, before blocks may start: none, so
// that a call of a few KiB converts at the rate of one long call. The character driver costs
// tens of instructions a byte with a user table, so a warm-up of 64 bytes cost more than the
// sets' build and the leads a call walks; text that makes a short call at every refusal pays
// the build in each instead. With none, the module as built is also what the equivalence tests
// and the fuzzer need, blocks starting at every offset of short inputs (the tests check that it
// stays none); VUK_BLOCK_WARMUP sets both in a build made to time a warm-up.
#if defined(VUK_BLOCK_WARMUP)
inline constexpr std::uint32_t basic_warmup_bytes = VUK_BLOCK_WARMUP;
inline constexpr std::uint32_t extended_warmup_bytes = VUK_BLOCK_WARMUP;
#else
inline constexpr std::uint32_t basic_warmup_bytes = 0;
inline constexpr std::uint32_t extended_warmup_bytes = 0;
#endif

template <plain_leads P, direction D> class block_path {
public:
  // A call no longer than the narrowest block never reaches one (its input only shrinks, and
  // room_for_tail needs the sets built), and one no longer than `unblocked_bytes` (the
  // converter's unblocked_call, block_steps.h) is left to the character driver whole, as it
  // would not repay the set-up: opens_at_ 0 then fails the driver's test per character at its
  // first comparison.
  block_path(const frame::call_state& s, std::uint32_t warmup_bytes, std::uint32_t unblocked_bytes)
      : opens_at_(s.in_left <= narrowest_block || s.in_left <= unblocked_call(unblocked_bytes) ? 0
                  : s.in_left >= warmup_bytes ? s.in_left - warmup_bytes
                                              : 0) {}

  // Whether a block could run here; false for good once the level turns out to be none.
  bool fits(const frame::call_state& s) const {
    return s.in_left <= opens_at_ &&
           (room_for_block(s.in_left, s.out_left) || room_for_tail(s.in_left, s.out_left));
  }

  // Converts the blocks at the input position and advances past them. The work is done on copies
  // of the call state's values: its address stays in the driver.
  //
  // A run that converts nothing (the character after the last stop stops the block too) costs a
  // block attempt for no byte, so after one the character driver takes a stretch before blocks
  // are tried again: first_stretch bytes, twice that after each further such run, up to
  // longest_stretch, and none after a run that converts anything. Text where blocks seldom stop
  // keeps its blocks; text where most do pays a block attempt per stretch rather than per
  // character.
  void run(frame::call_state& s, const user_conv_table* table) {
    if (!chosen_) choose(block_call::of(s), table);
    if (steps_->level == block_level::none) return;  // the sets were never built
    const block_run r = run_from(s.in, s.in_left, s.out, s.out_left);
    if (r.converted != 0) {
      s.in += r.converted;
      s.in_left -= r.converted;
      s.out += r.written;
      s.out_left -= r.written;
      s.char_len = r.ends_with_double ? 2 : 1;
      stretch_ = 0;
      return;
    }
    stretch_ = stretch_ == 0 ? first_stretch : stretch_ < longest_stretch ? 2 * stretch_ : stretch_;
    opens_at_ = s.in_left > stretch_ ? s.in_left - stretch_ : 0;
  }

private:
  // The level, and the sets built in place, the first time a block could run.
  [[gnu::noinline]] void choose(const block_call& c, const user_conv_table* table) {
    chosen_ = true;
    call_ = c;
    table_ = table;
    steps_ = &chosen_block_steps();
    min_left_ = steps_->lanes;
    if (steps_->level == block_level::none) return;
    // Default-initialised, not value-initialised: nothing is cleared that the build does not
    // write itself.
    new (&sets_) block_sets;
    new (&kana_) kana_sets;
    sets_.template build<P, D>(c, table);
  }

  // The blocks from in on, while input and room exceed one; a lead or kana a block stops at is
  // decided when it first does. Kept out of the driver's loop, which then holds its values in
  // registers; its values come and go in registers too.
  [[gnu::noinline]] block_run run_from(const std::uint8_t* in, std::uint32_t in_left,
                                       std::uint8_t* out, std::uint32_t out_left) {
    block_run done{0, 0, false};
    for (;;) {
      const std::uint32_t in_now = in_left - done.converted, out_now = out_left - done.written;
      const block_run r = room_for_tail(in_now, out_now)
                              ? convert_tail(in + done.converted, in_now, out + done.written)
                              : convert(in + done.converted, in_now, out + done.written, out_now);
      if (r.converted != 0) {
        done.converted += r.converted;
        done.written += r.written;
        done.ends_with_double = r.ends_with_double;
      }
      if (done.converted == in_left) return done;
      if (!room_for_block(in_left - done.converted, out_left - done.written) &&
          !room_for_tail(in_left - done.converted, out_left - done.written))
        return done;
      // A lead the table may hold, or the call's first kana, stopped the block: decided now, the
      // block goes on.
      const std::uint8_t stop = in[done.converted];
      if (!sets_.template resolve<D>(table_, stop) &&
          !kana_.template resolve<D>(call_, table_, stop))
        return done;
    }
  }

  // The level's step, in the level's own unit: one call for a run of blocks.
  template <unsigned ranges, bool halves>
  block_run convert_at(const std::uint8_t* in, std::uint32_t in_left, std::uint8_t* out,
                       std::uint32_t out_left) const {
    return steps_->template step<D, ranges, halves>()(sets_, kana_, in, in_left, out, out_left);
  }

  // A block tests one range of each checked lead: from Shift-JIS the range of the trail's half,
  // from EUC the lead's longest. A second range would cost every block as much again, while the
  // few lanes outside the range are tested exactly by the block step (exact_stops).
  template <bool halves>
  block_run convert_by_ranges(const std::uint8_t* in, std::uint32_t in_left, std::uint8_t* out,
                              std::uint32_t out_left) const {
    if (!sets_.any_checked) return convert_at<0, halves>(in, in_left, out, out_left);
    return convert_at<1, halves>(in, in_left, out, out_left);
  }

  block_run convert(const std::uint8_t* in, std::uint32_t in_left, std::uint8_t* out,
                    std::uint32_t out_left) const {
    if constexpr (D == direction::sjis_to_euc)
      if (sets_.halved_starts) return convert_by_ranges<true>(in, in_left, out, out_left);
    return convert_by_ranges<false>(in, in_left, out, out_left);
  }

  bool room_for_block(std::uint32_t in_left, std::uint32_t out_left) const {
    return in_left > min_left_ && out_left > min_left_;
  }

  // The last block's worth of a call's input, once the sets are built: copied into a block
  // padded with tail_pad, never a valid trail and in none of the call's sets whatever its class
  // (block_set.h), so the block stops at the input's end or before (a lead there stops for its
  // trail). The room must hold any output of the input (a kana byte gains its SS2), the output
  // is staged and copied.
  // Shorter ends cost the character driver less than the copies.
  static constexpr std::uint32_t widest_lanes = 64, shortest_tail = 8;
  bool room_for_tail(std::uint32_t in_left, std::uint32_t out_left) const {
    return chosen_ && in_left >= shortest_tail && in_left <= min_left_ &&
           min_left_ <= widest_lanes && out_left >= 2 * in_left;
  }
  [[gnu::noinline]] block_run convert_tail(const std::uint8_t* in, std::uint32_t in_left,
                                           std::uint8_t* out) const {
    alignas(64) std::uint8_t staged_in[2 * widest_lanes];
    alignas(64) std::uint8_t staged_out[4 * widest_lanes];
    std::memset(staged_in, tail_pad, sizeof staged_in);
    std::memcpy(staged_in, in, in_left);
    const block_run r = convert(staged_in, 2 * min_left_, staged_out, 4 * min_left_);
    std::memcpy(out, staged_out, r.written);
    return r;
  }

  // The stretches between block attempts: measured on text where most blocks stop (the
  // user-defined area, vendor rows, a table's leads) against dictionary text, where few do.
  static constexpr std::uint32_t first_stretch = 4, longest_stretch = 256;

  // The input left once the warm-up or the stretch is over (0: never within this call).
  std::uint32_t opens_at_;
  std::uint32_t stretch_ = 0;  // the last stretch's length; 0 after a run that converted
  bool chosen_ = false;
  const block_steps* steps_ = nullptr;                  // the process's level, once chosen
  static constexpr std::uint32_t narrowest_block = 16;  // SSE2's
  std::uint32_t min_left_ = narrowest_block;  // the narrowest level's block, until one is chosen
  // Left unwritten until a block is first chosen; a short call never touches them.
  block_call call_;
  const user_conv_table* table_;
  union {
    block_sets sets_;
  };
  union {
    kana_sets kana_;
  };
};

}  // namespace vuk::drivers
