// What the tests of the sixteen extended converters share: user tables made by the table builder,
// a copy of one that a test may spoil where the builder never would, and the rows of the table
// selection, which both drivers make alike.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/support/vuk_test.h"
#include "usertable/table_builder.h"

namespace vuk::test {

using usertable::built_table;
using usertable::source_family;
using usertable::table_entry;

inline source_family family_of(source s) {
  return s == source::shift_jis ? source_family::shift_jis : source_family::euc;
}

// The table the entries make; a refusal fails the test with the builder's message.
inline std::unique_ptr<built_table> build_table(source_family family,
                                                const std::vector<table_entry>& entries) {
  auto r = usertable::build_user_table(family, entries);
  if (!r.table) throw std::runtime_error("table builder refused: " + r.error);
  return std::move(r.table);
}

// A built table copied so that a test can give an entry a kind outside 1..7, or clear bits of
// kind_flags: faults that a host's table may hold but the builder refuses to make.
struct table_copy {
  user_conv_table table;
  std::vector<user_conv_entry> entries;

  explicit table_copy(const built_table& b)
      : table(*b.get()), entries(b.get()->entries, b.get()->entries + b.entry_count()) {
    table.entries = entries.data();
  }
  table_copy(const table_copy&) = delete;
  table_copy& operator=(const table_copy&) = delete;

  // The kind byte of the entry for the source character `src` (as it stands in the input).
  void set_kind(const bytes_t& src, std::uint8_t kind) {
    std::uint8_t key[3] = {0, 0, 0};
    std::copy(src.begin(), src.end(), key);
    // The builder's sentinels stand first; search from the other end so they are never taken.
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
      if (std::equal(key, key + 3, e->src)) {
        e->kind = kind;
        return;
      }
    throw std::invalid_argument("no entry for " + to_hex(src));
  }
  const user_conv_table* get() const { return &table; }
};

// One character through f with the table t and without any: a found entry writes its bytes and
// leaves char_len alone; a character not found (`found` null) goes on exactly as without a table.
inline void check_lookup(vuk_converter f, source s, const user_conv_table* t, const bytes_t& in,
                         const char* found) {
  test_desc plain{s};
  plain.desc.char_len = char_len_kept;
  const call_result want = run(f, plain, in, 4);
  test_desc d{s};
  d.option.user_table = t;
  d.option.user_table_sel = 1;
  d.desc.char_len = char_len_kept;
  const call_result r = run(f, d, in, 4);
  if (found != nullptr) {
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(to_hex(r.out), found);
    EXPECT_EQ(r.char_len, char_len_kept);
    return;
  }
  EXPECT_EQ(r.result, want.result);
  EXPECT_EQ(to_hex(r.out), to_hex(want.out));
  EXPECT_EQ(r.consumed, want.consumed);
  EXPECT_EQ(r.err_no, want.err_no);
  EXPECT_EQ(r.err_len, want.err_len);
  EXPECT_EQ(r.char_len, want.char_len);
}

// The caller's table maps 41 to 5A, the pair's default table to 5B; without a table 41 stays.
struct selection_case {
  std::uint32_t sel;
  std::uint32_t sel2;
  bool user_table_set;
  bool default_table_set;
  std::uint8_t table_mode;
  const char* out;
};

// clang-format off
inline constexpr selection_case selection_cases[] = {
  // sel         sel2  user   default  mode  out
  {1,            0,    true,  true,    1,    "5A"},  // either selector value enables
  {2,            0,    true,  true,    1,    "5A"},
  {0,            1,    true,  true,    1,    "5A"},
  {0,            2,    true,  true,    0,    "5A"},  // table_mode matters only for the default
  {3,            0,    true,  true,    0,    "41"},  // other values enable nothing
  {0x101,        0,    true,  true,    0,    "41"},  // compared as a whole 32-bit value
  {3,            4,    true,  true,    1,    "5B"},  // caller's table not enabled: the default
  {1,            0,    false, true,    2,    "5B"},  // enabled but null: falls back
  {1,            0,    false, true,    0,    "41"},
  {0,            0,    true,  true,    7,    "5B"},  // any non-zero table_mode
  {0,            0,    true,  false,   1,    "41"},
};
// clang-format on

// Every row of selection_cases through f, with tables of the converter's source family.
inline void check_table_selection(vuk_converter f, source s) {
  const auto user = build_table(family_of(s), {{{0x41}, UT_SINGLE, {0x5A}}});
  const auto fallback = build_table(family_of(s), {{{0x41}, UT_SINGLE, {0x5B}}});
  for (const selection_case& c : selection_cases) {
    SCOPED_TRACE(::testing::Message()
                 << "sel " << c.sel << " sel2 " << c.sel2 << " user " << c.user_table_set
                 << " default " << c.default_table_set << " table_mode " << int{c.table_mode});
    test_desc d{s};
    d.option.user_table_sel = c.sel;
    d.option.user_table_sel2 = c.sel2;
    d.option.user_table = c.user_table_set ? user->get() : nullptr;
    d.cs.default_table = c.default_table_set ? fallback->get() : nullptr;
    d.cs.table_mode = c.table_mode;
    const call_result r = run(f, d, hex("41"), 1);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(to_hex(r.out), c.out);
  }
}

}  // namespace vuk::test
