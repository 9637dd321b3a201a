/*
 * Turns a pair's generated defaults into builder entries, tells whether they refuse a code, and
 * builds a table with a caller's entries over default ones. Expansion and refusal test walk the
 * same entries and runs under one skip rule, so a change to one must be made in the other.
 */
#include "host/pair_table.h"

#include <algorithm>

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

bool default_table_refuses(const named_pair& pair, std::span<const std::uint8_t> code) {
  for (const default_entry& e : pair.entries)
    if (e.kind == UT_REFUSE && std::equal(code.begin(), code.end(), e.src, e.src + e.src_len))
      return true;
  const bool shift_jis = shift_jis_source(pair);
  // The length is compared first, which keeps the head comparison and back() within the code.
  for (const refused_run& r : pair.refused)
    if (code.size() == r.len && std::equal(r.head, r.head + (r.len - 1), code.begin()) &&
        code.back() >= r.first && code.back() <= r.last && !run_skips(r, shift_jis, code.back()))
      return true;
  return false;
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
