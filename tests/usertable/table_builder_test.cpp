// The user-table builder: the record it fills, what it refuses, and the index slots of bytes
// without entries.
#include "usertable/table_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/table_entries.h"
#include "tests/support/vuk_test.h"
#include "usertable/user_table.h"

namespace {

using vuk::test::bytes_t;
using vuk::test::entry;
using vuk::test::hex;
using namespace vuk::usertable;

// What the lookups rely on and no converter checks: every slot they read names an entry of the
// array; kinds 4 and 5 stand in one range per kind, leads ascending, each lead's slice sorted by
// its second key without repeats and indexed at its first entry.
void expect_lookup_contract(const built_table& bt) {
  const user_conv_table& t = *bt.get();
  const std::size_t size = bt.entry_count();
  // The bound is strict, so even a table built from no entries must hold at least one array
  // element: with a size of 0, no slot value could pass.
  for (const int k : {UT_SINGLE, UT_KANA, UT_DOUBLE, UT_TRIPLE})
    for (unsigned b = 0; b < 256; ++b) ASSERT_LT(t.char_index[k][b], size) << k << " " << b;
  // key_at is where a kind's first key stands in src. A double-byte source is keyed by src[0] and
  // src[1]; a three-byte one has 0x8F in src[0], so 8F A1 A2 is keyed by A1 and then A2.
  for (const auto& [kind, key_at] : {std::pair{UT_DOUBLE, 0}, std::pair{UT_TRIPLE, 1}}) {
    const std::uint64_t first = t.first_entry[kind], end = first + t.entry_count[kind];
    ASSERT_LE(end, size);
    for (std::uint64_t i = first; i < end; ++i) {
      const user_conv_entry& e = t.entries[i];
      const std::uint8_t key = e.src[key_at];
      // A slice starts at the range's first entry and wherever the first key changes. Its slot
      // must name exactly this entry, or a lookup would begin inside the slice and miss the keys
      // before it. The second key may fall here, as from 9F 80 to FC 40, so it is not compared
      // with the entry before.
      if (i == first || t.entries[i - 1].src[key_at] != key) {
        EXPECT_EQ(t.char_index[kind][key], i) << "slice start of " << int{key};
        continue;
      }
      const user_conv_entry& prev = t.entries[i - 1];
      // Strictly less rules out two things at once: keys out of order and the same source standing
      // twice.
      EXPECT_LT(prev.src[key_at + 1], e.src[key_at + 1]) << "slice of " << int{key};
    }
    // Equal neighbours are allowed here because the entries of one slice share their first key.
    // Starting at first + 1 keeps i - 1 inside the range.
    for (std::uint64_t i = first + 1; i < end; ++i)
      EXPECT_LE(t.entries[i - 1].src[key_at], t.entries[i].src[key_at]) << "leads ascending";
  }
}

TEST(UserTableBuilder, FillsCountsFlagsAndTheLookupContract) {
  // What an entry counts as depends on its source bytes, not on its kind, which says what is
  // written. 81 40 is UT_DROP and 9F 80 is UT_TRIPLE, yet both are among the 5 double-byte
  // entries; DF is UT_SINGLE but counts as kana beside B1. The list is unsorted, with FC FC before
  // 81 41, so the builder has to order it.
  const std::vector<table_entry> sjis{
      entry("FC FC", UT_DOUBLE, "A1 A2"), entry("41", UT_SINGLE, "61"),
      entry("B1", UT_KANA, "8E B1"),      entry("81 41", UT_DOUBLE, "A1 A3"),
      entry("81 40", UT_DROP, ""),        entry("FC 40", UT_DOUBLE, "A1 A1"),
      entry("DF", UT_SINGLE, "20"),       entry("9F 80", UT_TRIPLE, "8F A1 A1"),
  };
  // Three sources start with 0x8F and so count as triple although they write two bytes. They come
  // in falling order, FE FE, A1 A2, A1 A1, so both the leads and the slice of A1 need sorting.
  const std::vector<table_entry> euc{
      entry("8F FE FE", UT_DOUBLE, "FC FC"), entry("8F A1 A2", UT_DOUBLE, "F0 41"),
      entry("8F A1 A1", UT_DOUBLE, "F0 40"), entry("8E B1", UT_KANA, "B1"),
      entry("A4 A2", UT_DOUBLE, "82 A0"),    entry("00", UT_SINGLE, "20"),
  };
  struct row {
    source_family family;
    const std::vector<table_entry>* entries;
    std::uint8_t flags;
    std::uint64_t single, kana, dbl, triple;  // entries of each source kind
  };
  const std::vector<table_entry> only_double{entry("82 A0", UT_DOUBLE, "A4 A2")};
  const std::vector<table_entry> none;
  // kind_flags has a bit for each source kind present: 0x01 single, 0x04 kana, 0x08 double, 0x10
  // triple. The table with the one double-byte source sets 0x08 alone, and the empty one sets
  // none.
  const row rows[] = {
      // SJIS kana are their own kind though indexed with the single bytes.
      {source_family::shift_jis, &sjis, 0x01 | 0x04 | 0x08, 1, 2, 5, 0},
      {source_family::euc, &euc, 0x01 | 0x04 | 0x08 | 0x10, 1, 1, 1, 3},
      {source_family::shift_jis, &only_double, 0x08, 0, 0, 1, 0},
      {source_family::euc, &none, 0x00, 0, 0, 0, 0},
  };
  for (const row& r : rows) {
    auto built = build_user_table(r.family, *r.entries);
    ASSERT_EQ(built.error, "");
    ASSERT_NE(built.table, nullptr);
    const user_conv_table& t = *built.table->get();
    EXPECT_EQ(t.kind_flags, r.flags);
    EXPECT_EQ(t.entry_count[UT_SINGLE], r.single);
    EXPECT_EQ(t.entry_count[UT_KANA], r.kana);
    EXPECT_EQ(t.entry_count[UT_DOUBLE], r.dbl);
    EXPECT_EQ(t.entry_count[UT_TRIPLE], r.triple);
    // The given entries all stand in the array, each once, with their kind and output.
    for (const table_entry& g : *r.entries) {
      int copies = 0;
      for (std::size_t i = 0; i < built.table->entry_count(); ++i) {
        const user_conv_entry& e = t.entries[i];
        if (e.kind == 0) continue;  // a sentinel: no accepted entry has kind 0
        if (!std::equal(g.src.begin(), g.src.end(), e.src)) continue;
        // src is zero after a shorter source, so a nonzero byte there means that only a prefix
        // matched: a given 41 must not count an entry 41 xx. The length test keeps the index at 2
        // or less.
        if (g.src.size() < 3 && e.src[g.src.size()] != 0) continue;
        ++copies;
        EXPECT_EQ(e.kind, g.kind);
        EXPECT_TRUE(std::equal(g.dst.begin(), g.dst.end(), e.dst));
      }
      EXPECT_EQ(copies, 1) << vuk::test::to_hex(g.src);
    }
    expect_lookup_contract(*built.table);
  }
}

// Regression: index slots of bytes without entries were left at 0, naming entries[0]. The
// single-byte lookup compares only src[0], so such a byte hit whenever entries[0] began with it:
// in a table of one double-byte character, its lead looked up as a single byte found the
// double-byte entry.
TEST(UserTableBuilder, SlotOfAByteWithoutEntryNeverHits) {
  struct shape {
    source_family family;
    std::vector<table_entry> entries;
  };
  const shape shapes[] = {
      {source_family::shift_jis, {entry("82 A0", UT_DOUBLE, "A4 A2")}},
      {source_family::euc, {entry("A4 A2", UT_DOUBLE, "82 A0")}},
      {source_family::shift_jis, {entry("41", UT_SINGLE, "61")}},
      {source_family::shift_jis, {entry("00", UT_SINGLE, "20")}},
      {source_family::euc, {entry("8E B1", UT_KANA, "B1")}},
      {source_family::euc, {entry("8F A1 A1", UT_DOUBLE, "F0 40")}},
      {source_family::euc, {}},
  };
  for (const shape& s : shapes) {
    auto built = build_user_table(s.family, s.entries);
    ASSERT_NE(built.table, nullptr) << built.error;
    // The record is copied so that its flags can be changed. The copy still points at the entries
    // owned by built, which lives to the end of this pass.
    user_conv_table t = *built.table->get();
    t.kind_flags = 0x1F;  // every lookup runs, whatever the table holds
    // The conditional yields a temporary, and binding it to a const reference keeps it alive for
    // this pass. With no entries the value is empty and meets none of the conditions below, so
    // every lookup has to miss.
    const bytes_t& only = s.entries.empty() ? bytes_t{} : s.entries[0].src;
    for (unsigned b = 0; b < 256; ++b) {
      const auto b8 = static_cast<std::uint8_t>(b);
      // In the table holding 82 A0 the source is two bytes long, so single is false even for b =
      // 0x82, where an entry does begin with that byte.
      const bool single = only.size() == 1 && only[0] == b;
      EXPECT_EQ(ut_find_single(&t, b8, 0xFF) != nullptr, single)
          << vuk::test::to_hex(only) << ", single-byte lookup of " << b;
      const bool kana = only.size() == 2 && only[0] == 0x8E && only[1] == b;
      EXPECT_EQ(ut_find_euc_kana(&t, b8) != nullptr, kana) << b;
      // The second byte is held at A0 here and at A2 below, the trails of the two double-byte
      // sources above, while b runs through the leads. A slot that wrongly named the entry would
      // then meet a matching trail.
      const bool double_a0 = s.family == source_family::shift_jis && only == bytes_t{b8, 0xA0};
      EXPECT_EQ(ut_find_double(&t, b8, 0xA0) != nullptr, double_a0) << b;
      const bool double_a2 = s.family == source_family::euc && only == bytes_t{b8, 0xA2};
      EXPECT_EQ(ut_find_double(&t, b8, 0xA2) != nullptr, double_a2) << b;
      const bool triple = only == bytes_t{0x8F, b8, 0xA1};
      EXPECT_EQ(ut_find_triple(&t, b8, 0xA1) != nullptr, triple) << b;
    }
  }
}

// The length of a source decides which rule judges it: 8F A1 has two bytes and is checked as an
// EUC pair, so its message speaks of two bytes A1-FE and not of SS3.
TEST(UserTableBuilder, RefusesAndNamesTheEntry) {
  struct row {
    source_family family;
    std::vector<table_entry> entries;
    const char* error;
  };
  constexpr auto sj = source_family::shift_jis, eu = source_family::euc;
  // The message names the entry by its place in the given order, counted from 0. Two entries
  // collide by source alone: 82 A0 as UT_DROP repeats 82 A0 as UT_DOUBLE. Output length is
  // measured against what the target writes, so kana from Shift-JIS needs 2 bytes while kana from
  // EUC passes with 1.
  const row rows[] = {
      {sj,
       {entry("41", UT_SINGLE, "61"), entry("42", 0, "62")},
       "entry 1 (source 42): unknown kind 0, kinds are 1 to 7"},
      {eu,
       {entry("A4 A2", 8, "82 A0")},
       "entry 0 (source A4 A2): unknown kind 8, kinds are 1 to 7"},
      {sj,
       {entry("41", UT_SINGLE, "61 62 63 64")},
       "entry 0 (source 41): 4 output bytes, at most 3"},
      {sj,
       {entry("81 40", UT_DOUBLE, "A1")},
       "entry 0 (source 81 40): kind 4 writes 2 bytes, 1 given"},
      {sj, {entry("B1", UT_KANA, "B1")}, "entry 0 (source B1): kind 3 writes 2 bytes, 1 given"},
      {sj,
       {entry("41", UT_TRIPLE, "8F A1")},
       "entry 0 (source 41): kind 5 writes 3 bytes, 2 given"},
      {sj, {entry("41", UT_SINGLE, "")}, "entry 0 (source 41): kind 1 writes 1 bytes, 0 given"},
      {sj,
       {entry("82 A0", UT_DOUBLE, "A4 A2"), entry("41", UT_SINGLE, "61"),
        entry("82 A0", UT_DROP, "")},
       "entry 2 (source 82 A0): same source as entry 0"},
      {eu,
       {entry("8E B1", UT_KANA, "B1"), entry("8E B1", UT_KANA, "B1")},
       "entry 1 (source 8E B1): same source as entry 0"},
      {sj, {entry("", UT_SINGLE, "20")}, "entry 0 (source ): malformed source: an empty source"},
      {sj,
       {entry("82", UT_SINGLE, "20")},
       "entry 0 (source 82): malformed source: a lead byte without its trail"},
      {sj,
       {entry("FC", UT_SINGLE, "20")},
       "entry 0 (source FC): malformed source: a lead byte without its trail"},
      {sj,
       {entry("82 7F", UT_DOUBLE, "A4 A2")},
       "entry 0 (source 82 7F): malformed source: a trail byte outside 40-FC or 7F"},
      {sj,
       {entry("82 3F", UT_DOUBLE, "A4 A2")},
       "entry 0 (source 82 3F): malformed source: a trail byte outside 40-FC or 7F"},
      {sj,
       {entry("82 FD", UT_DOUBLE, "A4 A2")},
       "entry 0 (source 82 FD): malformed source: a trail byte outside 40-FC or 7F"},
      {sj,
       {entry("A0 40", UT_DOUBLE, "A4 A2")},
       "entry 0 (source A0 40): malformed source: not a Shift-JIS lead byte first"},
      {sj,
       {entry("82 A0 41", UT_DOUBLE, "A4 A2")},
       "entry 0 (source 82 A0 41): malformed source: more than two bytes for a Shift-JIS "
       "character"},
      {eu,
       {entry("8E", UT_SINGLE, "20")},
       "entry 0 (source 8E): malformed source: a multi-byte start alone"},
      {eu,
       {entry("A4", UT_SINGLE, "20")},
       "entry 0 (source A4): malformed source: a multi-byte start alone"},
      {eu,
       {entry("8E E0", UT_KANA, "B1")},
       "entry 0 (source 8E E0): malformed source: SS2 not followed by a kana byte A1-DF"},
      {eu,
       {entry("8E A0", UT_KANA, "B1")},
       "entry 0 (source 8E A0): malformed source: SS2 not followed by a kana byte A1-DF"},
      {eu,
       {entry("A4 41", UT_DOUBLE, "82 A0")},
       "entry 0 (source A4 41): malformed source: not two EUC bytes A1-FE"},
      {eu,
       {entry("FF A1", UT_DOUBLE, "82 A0")},
       "entry 0 (source FF A1): malformed source: not two EUC bytes A1-FE"},
      {eu,
       {entry("8F A1", UT_DOUBLE, "82 A0")},
       "entry 0 (source 8F A1): malformed source: not two EUC bytes A1-FE"},
      {eu,
       {entry("8F A1 FF", UT_DOUBLE, "82 A0")},
       "entry 0 (source 8F A1 FF): malformed source: not SS3 followed by two EUC bytes A1-FE"},
      {eu,
       {entry("A4 A2 A1", UT_DOUBLE, "82 A0")},
       "entry 0 (source A4 A2 A1): malformed source: not SS3 followed by two EUC bytes A1-FE"},
      {eu,
       {entry("8F A1 A1 A1", UT_DOUBLE, "82 A0")},
       "entry 0 (source 8F A1 A1 A1): malformed source: more than three bytes for an EUC "
       "character"},
  };
  for (const row& r : rows) {
    const auto built = build_user_table(r.family, r.entries);
    // A refusal yields no partial table: in every row the pointer is null and the message is set.
    EXPECT_EQ(built.table, nullptr);
    EXPECT_EQ(built.error, r.error);
  }
}

TEST(UserTableBuilder, AcceptsTheEdgesOfEachFamily) {
  struct row {
    source_family family;
    table_entry e;
  };
  constexpr auto sj = source_family::shift_jis, eu = source_family::euc;
  // Many of these values sit next to refused ones. 80, A0 and FD lie just outside the Shift-JIS
  // leads 81-9F and E0-FC, and A0 is also just below the kana bytes A1-DF. The trails 7E and 80
  // stand on either side of the refused 7F.
  const row rows[] = {
      // Single bytes: every byte that starts no multi-byte character.
      {sj, entry("80", UT_SINGLE, "20")},
      {sj, entry("A0", UT_SINGLE_X, "20")},
      {sj, entry("FD", UT_SINGLE, "20")},
      {sj, entry("FF", UT_SINGLE, "20")},
      {eu, entry("80", UT_SINGLE, "20")},
      {eu, entry("A0", UT_SINGLE, "20")},
      {eu, entry("FF", UT_SINGLE, "20")},
      {sj, entry("A1", UT_KANA, "8E A1")},
      {sj, entry("DF", UT_KANA, "8E DF")},
      {eu, entry("8E A1", UT_KANA, "A1")},  // a Shift-JIS target writes one byte for kana
      {eu, entry("8E DF", UT_KANA, "DF")},
      {sj, entry("81 40", UT_DOUBLE, "A1 A1")},
      {sj, entry("9F FC", UT_DOUBLE, "A1 A1")},
      {sj, entry("E0 7E", UT_DOUBLE, "A1 A1")},
      {sj, entry("FC 80", UT_DOUBLE, "A1 A1")},
      {eu, entry("A1 FE", UT_DOUBLE, "81 40")},
      {eu, entry("FE A1", UT_DOUBLE, "81 40")},
      {eu, entry("8F A1 FE", UT_DOUBLE, "81 40")},
      // Outputs longer than the kind writes; kinds that write nothing.
      {sj, entry("41", UT_SINGLE, "61 62 63")},
      {sj, entry("41", UT_REFUSE, "")},
      {eu, entry("A4 A2", UT_DROP, "")},
      // A three-byte entry for a Shift-JIS target is the converter's to reject.
      {eu, entry("8F A1 A1", UT_TRIPLE, "")},
  };
  for (const row& r : rows) {
    const auto built = build_user_table(r.family, std::vector{r.e});
    EXPECT_EQ(built.error, "") << vuk::test::to_hex(r.e.src);
    EXPECT_NE(built.table, nullptr);
  }
}

}  // namespace
