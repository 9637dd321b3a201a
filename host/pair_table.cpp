#include "host/pair_table.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>
#include <optional>

#include "frame/sjis_to_euc.h"
#include "host/default_tables_internal.h"
#include "host/user_table_text.h"

namespace vuk::host {

namespace {

bool shift_jis_source(const named_pair& pair) {
  return find_code_set(pair.conversion.from)->shift_jis_family;
}

// Within a double-byte row of Shift-JIS, 0x7F is no trail byte.
bool run_skips(const refused_run& r, bool shift_jis, unsigned last) {
  return shift_jis && r.len == 2 && !frame::valid_sjis_trail(static_cast<std::uint8_t>(last));
}

}  // namespace

std::vector<usertable::table_entry> default_table_entries(const named_pair& pair) {
  std::vector<usertable::table_entry> entries;
  entries.reserve(pair.entries.size());
  for (const default_entry& e : pair.entries)
    entries.push_back({{e.src, e.src + e.src_len}, e.kind, {e.dst, e.dst + e.dst_len}});
  const bool shift_jis = shift_jis_source(pair);
  // The counter is wider than a byte, so a run ending at 0xFF still ends the loop.
  for (const refused_run& r : pair.refused)
    for (unsigned b = r.first; b <= r.last; ++b) {
      if (run_skips(r, shift_jis, b)) continue;
      std::vector<std::uint8_t> src(r.head, r.head + (r.len - 1));  // the bytes before the last
      src.push_back(static_cast<std::uint8_t>(b));
      entries.push_back({std::move(src), UT_REFUSE, {}});
    }
  return entries;
}

const user_conv_table* default_pair_table(const named_pair& pair) {
  // The pair's offset in its table is the index here, so the reference must be to an element of
  // named_pair_table; a copy has no valid offset.
  return detail::named_pair_default_tables[&pair - detail::named_pair_table];
}

namespace {

// The codes that a pair's default table refuses as no character of the source, for a lookup at
// every such stop of a conversion (-c past many of them): a set of bits for the codes of one
// and of two bytes, the codes of three in order.
class refusal_index {
public:
  explicit refusal_index(const named_pair& pair) : two_(65536 / 64) {
    for (const default_entry& e : pair.entries)
      if (e.kind == UT_REFUSE) add({e.src, e.src_len});
    const bool shift_jis = shift_jis_source(pair);
    for (const refused_run& r : pair.refused) {
      if (r.len < 1 || r.len > 3) continue;
      std::uint8_t code[3] = {r.head[0], r.head[1], 0};
      for (unsigned b = r.first; b <= r.last; ++b) {
        if (run_skips(r, shift_jis, b)) continue;
        code[r.len - 1] = static_cast<std::uint8_t>(b);
        add({code, r.len});
      }
    }
    std::sort(three_.begin(), three_.end());
  }

  bool refuses(std::span<const std::uint8_t> code) const {
    switch (code.size()) {
    case 1:
      return has(one_.data(), code[0]);
    case 2:
      return has(two_.data(), static_cast<unsigned>(code[0] << 8 | code[1]));
    case 3:
      return std::binary_search(three_.begin(), three_.end(), usertable::source_key(code));
    default:
      return false;
    }
  }

private:
  static bool has(const std::uint64_t* bits, unsigned i) {
    return (bits[i / 64] >> i % 64 & 1) != 0;
  }
  static void set(std::uint64_t* bits, unsigned i) { bits[i / 64] |= std::uint64_t{1} << i % 64; }

  void add(std::span<const std::uint8_t> code) {
    if (code.size() == 1) set(one_.data(), code[0]);
    if (code.size() == 2) set(two_.data(), static_cast<unsigned>(code[0] << 8 | code[1]));
    if (code.size() == 3) three_.push_back(usertable::source_key(code));
  }

  std::array<std::uint64_t, 256 / 64> one_{};
  std::vector<std::uint64_t> two_;
  std::vector<std::uint32_t> three_;
};

}  // namespace

bool default_table_refuses(const named_pair& pair, std::span<const std::uint8_t> code) {
  // Each pair's, made at its first lookup.
  constexpr std::size_t pairs = std::size(detail::named_pair_table);
  static std::array<std::once_flag, pairs> made;
  static std::array<std::optional<refusal_index>, pairs> indexes;
  for (std::size_t i = 0; i < pairs; ++i)
    if (&detail::named_pair_table[i] == &pair) {
      std::call_once(made[i], [&] { indexes[i].emplace(pair); });
      return indexes[i]->refuses(code);
    }
  return refusal_index(pair).refuses(code);  // not one of the generated pairs
}

pair_table_result build_pair_table(const code_set_defaults& from, const user_conv_table* defaults,
                                   std::span<const usertable::table_entry> caller) {
  usertable::table_build_result built =
      defaults != nullptr ? usertable::build_user_table_over(family_of(from), *defaults, caller)
                          : usertable::build_user_table(family_of(from), caller);
  // The table has a single owner, so it is moved out of the builder's result.
  return {std::move(built.table), std::move(built.error)};
}

}  // namespace vuk::host
