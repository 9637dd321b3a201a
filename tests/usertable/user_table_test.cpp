// Which table a call uses, the four lookups, and what a found entry does.
#include "usertable/user_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/table_entries.h"
#include "tests/support/vuk_test.h"
#include "usertable/substitute.h"
#include "usertable/table_builder.h"

namespace {

using vuk::test::bytes_t;
using vuk::test::entry;
using vuk::test::hex;
using vuk::test::test_desc;
using vuk::test::to_hex;
using namespace vuk::usertable;

// An error from the builder is added as a failure that does not end the test, and the table,
// perhaps null, is handed on; a caller has to check it before use where that matters.
std::unique_ptr<built_table> build(source_family family, const std::vector<table_entry>& v) {
  auto r = build_user_table(family, v);
  EXPECT_EQ(r.error, "");
  return std::move(r.table);
}

// Given out of order; leads with one entry, the first and the last lead of the range, and a
// last slice (lead 0xFC) whose end only first_entry + entry_count gives.
const std::vector<table_entry> sjis_mixed{
    entry("FC FC", UT_DOUBLE, "A1 A2"),    entry("41", UT_SINGLE, "61"),
    entry("81 41", UT_DOUBLE, "A1 A3"),    entry("B1", UT_KANA, "8E B2"),
    entry("FC 40", UT_TRIPLE, "8F A1 A1"), entry("82 A0", UT_SINGLE, "2A"),
    entry("81 40", UT_REFUSE, ""),         entry("00", UT_DROP, ""),
    entry("9F 7E", UT_DOUBLE, "B0 A1"),    entry("FF", UT_SINGLE_X, "7E"),
    entry("9F 80", UT_DOUBLE, "B0 A2"),    entry("81 FC", UT_DOUBLE, "A1 A4"),
    entry("E0 40", UT_DOUBLE, "B1 A1"),    entry("FC 9E", UT_DOUBLE, "B2 A1"),
    entry("DF", UT_SINGLE, "5F"),          entry("A1", UT_KANA, "8E A1"),
    entry("80", UT_SINGLE, "20"),          entry("FD", UT_SINGLE, "21"),
};

// Given out of order as well. It holds all the source lengths of EUC: one byte, 8E and a kana
// byte, two bytes, and 8F with two more. Neighbours such as A4 A2 and A4 A3, or 8F A2 AF and 8F A2
// B0, share a slice, and FE FE and 8F FE FE are the highest codes of their lengths.
const std::vector<table_entry> euc_mixed{
    entry("8F FE FE", UT_DOUBLE, "FC FC"), entry("41", UT_SINGLE, "61"),
    entry("A4 A2", UT_DOUBLE, "82 A0"),    entry("8E DF", UT_KANA, "DF"),
    entry("8F A2 B0", UT_DOUBLE, "87 40"), entry("A1 A1", UT_SINGLE, "20"),
    entry("8E A1", UT_DROP, ""),           entry("FE FE", UT_DOUBLE, "F9 FC"),
    entry("8F A2 AF", UT_REFUSE, ""),      entry("B0 A1", UT_DOUBLE, "88 9F"),
    entry("8F A1 A1", UT_TRIPLE, ""),      entry("A4 A3", UT_DOUBLE, "82 A1"),
    entry("7F", UT_SINGLE, "7F"),          entry("00", UT_SINGLE, "20"),
};

// A table record copied with every kind bit set, so that no flag hides a stray hit.
user_conv_table all_kinds(const built_table& t) {
  // Copies the record only: its entries pointer still leads into the built table, which must
  // outlive the copy.
  user_conv_table copy = *t.get();
  copy.kind_flags = 0x1F;
  return copy;
}

// Every key of every lookup: found exactly when the table was given that source, and then the
// entry holds the given kind and output bytes.
void expect_finds_exactly(const built_table& bt, source_family family,
                          const std::vector<table_entry>& given) {
  // Walks all 256 single bytes and all 65536 byte pairs through the lookups, so an entry found
  // under a wrong key shows as surely as a missing one.
  const user_conv_table t = all_kinds(bt);
  const bool euc = family == source_family::euc;
  std::map<std::uint32_t, const table_entry*> want;  // by source_key
  // Points into `given`, which outlives the map. The key comes from the source bytes alone, so it
  // does not depend on the order in which entries were given.
  for (const table_entry& e : given) want[vuk::usertable::source_key(e.src)] = &e;
  const auto check = [&](const char* lookup, const user_conv_entry* e, const bytes_t& src,
                         bool may_hit) {
    // With may_hit false the lookup must miss even if the table holds those bytes, because they
    // belong to another lookup.
    const auto w = may_hit ? want.find(vuk::usertable::source_key(src)) : want.end();
    if (w == want.end()) {
      EXPECT_EQ(e, nullptr) << lookup << " found " << to_hex(src);
      return;
    }
    // ASSERT_NE leaves only this lambda; the loop below asks HasFatalFailure to stop as well.
    ASSERT_NE(e, nullptr) << lookup << " missed " << to_hex(src);
    EXPECT_EQ(e->kind, w->second->kind) << to_hex(src);
    // Compares only as many bytes as the given output has; an entry with no output, such as a
    // UT_DROP, is compared by kind alone.
    EXPECT_EQ(bytes_t(e->dst, e->dst + w->second->dst.size()), w->second->dst) << to_hex(src);
  };
  for (unsigned b = 0; b < 256; ++b) {
    const auto b8 = static_cast<std::uint8_t>(b);
    // The mask 0xFF admits every single-byte kind, so a Shift-JIS kana such as B1 is expected here
    // too. EUC kana take two bytes and have the lookup on the next line.
    check("single", ut_find_single(&t, b8, 0xFF), {b8}, true);
    check("EUC kana", ut_find_euc_kana(&t, b8), {0x8E, b8}, euc);
    for (unsigned c = 0; c < 256; ++c) {
      const auto c8 = static_cast<std::uint8_t>(c);
      // In EUC, 8E starts a kana character: 8E DF is in the table, but the double lookup must not
      // find it.
      check("double", ut_find_double(&t, b8, c8), {b8, c8}, !euc || b != 0x8E);
      check("triple", ut_find_triple(&t, b8, c8), {0x8F, b8, c8}, euc);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// Besides the mixed tables: empty ones, in which every lookup must miss, and tables of a single
// entry, which leave the other kinds empty. Bytes 00 and FF are the two ends of the single-byte
// index.
TEST(UserTableLookup, BuiltTablesFindExactlyTheirCharacters) {
  const std::vector<std::pair<source_family, std::vector<table_entry>>> tables{
      {source_family::shift_jis, sjis_mixed},
      {source_family::euc, euc_mixed},
      {source_family::shift_jis, {}},
      {source_family::euc, {}},
      {source_family::shift_jis, {entry("82 A0", UT_DOUBLE, "A4 A2")}},
      {source_family::euc, {entry("8F A1 A1", UT_TRIPLE, "")}},
      {source_family::euc, {entry("8E B1", UT_KANA, "B1")}},
      {source_family::shift_jis, {entry("00", UT_SINGLE, "20")}},
      {source_family::shift_jis, {entry("FF", UT_SINGLE, "20")}},
  };
  for (std::size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE("table " + std::to_string(i));
    const auto t = build(tables[i].first, tables[i].second);
    ASSERT_NE(t, nullptr);
    expect_finds_exactly(*t, tables[i].first, tables[i].second);
    // A fatal failure inside the helper returns only from the helper, so it has to be asked for
    // here to end the test.
    if (HasFatalFailure()) return;
  }
}

TEST(UserTableLookup, NamedEdgesOfTheSlices) {
  const auto t = build(source_family::shift_jis, sjis_mixed);
  const user_conv_table* p = t->get();
  // Shows the first two output bytes whatever the entry's kind. The UT_TRIPLE entry FC 40 with
  // output 8F A1 A1 therefore reads "8F A1", and the one-byte output of 82 A0 reads "2A 00".
  const auto dst_of = [&](unsigned lead, unsigned trail) {
    const user_conv_entry* e =
        ut_find_double(p, static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail));
    return e == nullptr ? std::string("miss") : to_hex(bytes_t(e->dst, e->dst + 2));
  };
  EXPECT_EQ(dst_of(0xFC, 0xFC), "A1 A2") << "last entry of the last slice";
  EXPECT_EQ(dst_of(0xFC, 0x40), "8F A1") << "first entry of the last slice";
  EXPECT_EQ(dst_of(0xFC, 0xFD), "miss") << "above the last slice";
  EXPECT_EQ(dst_of(0x82, 0xA0), "2A 00") << "one-entry slice";
  EXPECT_EQ(dst_of(0x82, 0x9F), "miss");
  EXPECT_EQ(dst_of(0x82, 0xA1), "miss");
  EXPECT_EQ(dst_of(0x81, 0x3F), "miss") << "below the first slice";
  EXPECT_EQ(dst_of(0x81, 0xFC), "A1 A4") << "end of a slice that the next lead bounds";
  EXPECT_EQ(dst_of(0x9F, 0x7F), "miss") << "between two keys of a slice";
  EXPECT_EQ(dst_of(0xE0, 0x41), "miss");
  EXPECT_EQ(dst_of(0x83, 0x40), "miss") << "lead without entries";
}

// A table the builder cannot make: slices keyed 0xFF, so the scan for a slice's end has no
// slot left and the end comes from first_entry + entry_count. An entry just past that end,
// with a matching key, shows the end is taken from the counts.
struct hand_table {
  // Entry 0 lies below the kind's range, entry 1 is the slice of 0x81, entries 2 to 4 are the
  // slice of 0xFF, and entry 5 is the one past the end. The table record points into this vector,
  // so the two have to stay together.
  std::vector<user_conv_entry> entries;
  user_conv_table t{};

  // key_at is where the two key bytes start in src: 0 for a double, 1 for a triple, whose first
  // source byte is the prefix 8F. That prefix is left 0 here.
  hand_table(int kind, int key_at) {
    const auto e = [&](std::uint8_t k1, std::uint8_t k2) {
      user_conv_entry r{};
      r.src[key_at] = k1;
      r.src[key_at + 1] = k2;
      r.kind = UT_DOUBLE;
      r.dst[0] = k2;
      return r;
    };
    entries = {e(0x00, 0x00), e(0x81, 0x40), e(0xFF, 0x40),
               e(0xFF, 0x41), e(0xFF, 0x50), e(0xFF, 0x60)};
    t.kind_flags = 0x1F;
    t.first_entry[kind] = 1;
    t.entry_count[kind] = 4;  // entry 5 lies outside
    // Slots hold positions in the whole entries array, not within the kind. All other slots stay
    // 0, which is below first_entry = 1 and so means a lead without entries.
    t.char_index[kind][0x81] = 1;
    t.char_index[kind][0xFF] = 2;
    t.entries = entries.data();
  }
};

// The kind's range is first_entry 1 plus entry_count 4, so it ends before entry 5. The slice of
// 0xFF starts at slot 2 and therefore covers entries 2, 3 and 4: trail 0x50 is found at entry 4,
// while 0x60 at entry 5 must be missed.
TEST(UserTableLookup, SliceOfKey0xFFEndsAtTheKindsCount) {
  for (const auto& [kind, name] :
       {std::pair{UT_DOUBLE, "double"}, std::pair{UT_TRIPLE, "triple"}}) {
    SCOPED_TRACE(name);
    const hand_table h(kind, kind == UT_DOUBLE ? 0 : 1);
    // Doubles and triples have lookups of the same signature that take the two key bytes, so one
    // set of expectations serves both.
    const auto find = kind == UT_DOUBLE ? ut_find_double : ut_find_triple;
    EXPECT_EQ(find(&h.t, 0xFF, 0x50), &h.entries[4]);
    EXPECT_EQ(find(&h.t, 0xFF, 0x40), &h.entries[2]);
    EXPECT_EQ(find(&h.t, 0xFF, 0x60), nullptr) << "past first_entry + entry_count";
    EXPECT_EQ(find(&h.t, 0xFF, 0x51), nullptr);
    EXPECT_EQ(find(&h.t, 0xFF, 0x3F), nullptr);
    EXPECT_EQ(find(&h.t, 0x81, 0x40), &h.entries[1]) << "slice bounded by the slot of 0xFF";
    EXPECT_EQ(find(&h.t, 0x81, 0x41), nullptr);
    // Entry 0 has trail 0x00, the very trail asked for, so taking slot 0 for a real slice would
    // meet a matching trail.
    EXPECT_EQ(find(&h.t, 0x82, 0x00), nullptr) << "slot 0 lies below first_entry";
  }
}

// A call keeps the slice ends it finds: every lookup through the kept ends, in an order that
// comes back to leads already looked up, finds what a fresh lookup finds, on a built table and on
// one whose last slice ends at the kind's count.
TEST(UserTableLookup, KeptSliceEndsFindWhatAFreshLookupFinds) {
  const auto built = build(source_family::shift_jis, sjis_mixed);
  const hand_table hand(UT_DOUBLE, 0);
  for (const user_conv_table* t : {built->get(), &hand.t}) {
    // Made anew for each table: the ends kept in it were found in one table's slices and mean
    // nothing for another's.
    slice_ends ends;
    // A fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 rng(8);
    // The range under UT_DOUBLE is that of two-byte source characters; the kind of an entry in it
    // can differ, as with the UT_TRIPLE entry for FC 40. The count must not be 0, since it is a
    // divisor below; both tables hold such entries.
    const std::uint64_t first = t->first_entry[UT_DOUBLE], count = t->entry_count[UT_DOUBLE];
    for (int i = 0; i < 20000; ++i) {
      // Half of them an entry's own bytes, so that most of those hit.
      const user_conv_entry& held = t->entries[first + rng() % count];
      const bool own = rng() % 2 == 0;
      // A random draw is cut to its low byte, so leads without a slice and trails outside any
      // valid range come up as well.
      const auto lead = static_cast<std::uint8_t>(own ? held.src[0] : rng());
      const auto trail = static_cast<std::uint8_t>(own ? held.src[1] : rng());
      // Compares the entry pointers, so the same entry has to be found, not merely one with equal
      // contents; two misses compare equal as nulls.
      ASSERT_EQ(ut_find_double_keeping(t, lead, trail, ends), ut_find_double(t, lead, trail))
          << std::hex << unsigned{lead} << " " << unsigned{trail};
    }
  }
}

// The trails of a lead's slice, as the block path takes them: every trail ut_find_double finds for
// the lead, and no other valid trail; on slices of one run (one that goes on across 0x7F among
// them), of several, of one entry, and of runs that meet at 0x7F without crossing it.
TEST(UserTableLookup, DoubleTrailsAreWhatTheLookupFinds) {
  // Makes one entry for each trail from first to last, both included, leaving out 0x7F, which is
  // no Shift-JIS trail. The kind is UT_REFUSE because it needs no output bytes, and only whether
  // an entry is found matters here.
  const auto run = [](std::uint8_t lead, unsigned first, unsigned last) {
    std::vector<table_entry> v;
    for (unsigned t = first; t <= last; ++t)
      if (t != 0x7F)
        v.push_back(
            entry(to_hex(bytes_t{lead, static_cast<std::uint8_t>(t)}).c_str(), UT_REFUSE, ""));
    return v;
  };
  std::vector<table_entry> sjis = sjis_mixed;
  // Lead 0x98 runs from 0x73 across 0x7F to 0x9E. Lead 0x84 stops at 0x7E and goes on at 0x81, so
  // trail 0x80 must stay out. Lead 0x83 has three separate runs, and lead 0x85 has 0x80 as its
  // only trail.
  for (const auto& part :
       {run(0x88, 0x40, 0x9E), run(0x98, 0x73, 0x9E), run(0x83, 0x97, 0x9E), run(0x83, 0xB7, 0xBE),
        run(0x83, 0xD7, 0xFC), run(0x84, 0x7A, 0x7E), run(0x84, 0x81, 0x85), run(0x85, 0x80, 0x80)})
    sjis.insert(sjis.end(), part.begin(), part.end());
  std::vector<table_entry> euc = euc_mixed;
  // Lead A2 gets two runs with a gap between them, and lead A9 every valid trail. The entries 8F
  // A2 AF and 8F A2 B0 of euc_mixed are triples and must not add to lead A2.
  for (const auto& part : {run(0xA2, 0xAF, 0xB9), run(0xA2, 0xC2, 0xC9), run(0xA9, 0xA1, 0xFE)})
    euc.insert(euc.end(), part.begin(), part.end());
  for (const auto& [family, entries] :
       {std::pair{source_family::shift_jis, sjis}, std::pair{source_family::euc, euc}}) {
    const auto built = build(family, entries);
    const user_conv_table* t = built->get();
    const bool shift_jis = family == source_family::shift_jis;
    // Leads without entries are walked too; for them the slice must add no valid trail.
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
      // A map of 256 bits, one for each trail, cleared for every lead because the call below adds
      // to what is there. Trail 0xA0 is bit 32 of word 2: 160 >> 6 is 2 and 160 & 63 is 32.
      std::uint64_t trails[4] = {};
      ut_add_double_trails(t, ut_double_slice(t, static_cast<std::uint8_t>(lead)), trails);
      for (unsigned trail = 0; trail <= 0xFF; ++trail) {
        // Only trails valid in the table's code set are compared; the map's bit for another byte,
        // such as 0x7F inside a run, is left open.
        const bool valid = shift_jis ? trail >= 0x40 && trail <= 0xFC && trail != 0x7F
                                     : trail >= 0xA1 && trail <= 0xFE;
        if (!valid) continue;
        const bool found = ut_find_double(t, static_cast<std::uint8_t>(lead),
                                          static_cast<std::uint8_t>(trail)) != nullptr;
        ASSERT_EQ(((trails[trail >> 6] >> (trail & 63)) & 1) != 0, found)
            << std::hex << lead << " " << trail;
      }
    }
  }
}

TEST(UserTableLookup, KindFlagsGateEveryLookup) {
  const auto sj = build(source_family::shift_jis, sjis_mixed);
  const auto eu = build(source_family::euc, euc_mixed);
  // Copies, so that the flags can be changed without touching the built tables; sj and eu still
  // own the entries behind them.
  user_conv_table s = *sj->get(), e = *eu->get();
  // The flags follow the source characters, not the kinds of the entries: sjis_mixed has a
  // UT_TRIPLE entry, for FC 40, yet UT_FLAG_TRIPLE is not set because no source there is a triple.
  EXPECT_EQ(s.kind_flags, 0x01 | UT_FLAG_KANA | UT_FLAG_DOUBLE);
  EXPECT_EQ(e.kind_flags, 0x01 | UT_FLAG_KANA | UT_FLAG_DOUBLE | UT_FLAG_TRIPLE);

  const auto found = [](const user_conv_entry* p) { return p != nullptr; };
  // Each probe is the source of an entry that exists, so a miss can only come from the flags. The
  // lambda holds s and e by reference and sees the flags set before each use.
  const auto expect_lookups = [&](bool single, bool kana, bool dbl, bool triple) {
    EXPECT_EQ(found(ut_find_single(&s, 0x41, UT_FLAGS_SINGLE)), single);
    // A Shift-JIS kana is one byte and goes through the single-byte lookup with the kana mask; EUC
    // kana have a lookup of their own. One expected value covers both.
    EXPECT_EQ(found(ut_find_single(&s, 0xB1, UT_FLAG_KANA)), kana);
    EXPECT_EQ(found(ut_find_euc_kana(&e, 0xDF)), kana);
    EXPECT_EQ(found(ut_find_double(&s, 0x81, 0x41)), dbl);
    EXPECT_EQ(found(ut_find_triple(&e, 0xA1, 0xA1)), triple);
  };
  expect_lookups(true, true, true, true);
  s.kind_flags = e.kind_flags = 0;
  expect_lookups(false, false, false, false);
  // Either single-byte bit opens the single-byte lookup; the kana bit opens only kana.
  s.kind_flags = e.kind_flags = UT_SINGLE_X;
  expect_lookups(true, false, false, false);
  s.kind_flags = e.kind_flags = UT_FLAG_KANA;
  expect_lookups(false, true, false, false);
  s.kind_flags = e.kind_flags = 0xE0;  // the unused bits
  expect_lookups(false, false, false, false);
  // A call without a user table passes null, which has to be a miss even under a mask that admits
  // every kind.
  EXPECT_EQ(ut_find_single(nullptr, 0x41, 0xFF), nullptr);
}

TEST(UserTableLookup, EucKanaSlotBelowFirstEntryIsNotFound) {
  // Entry 0 carries the kana byte in src[1] too, but lies below the kana entries.
  std::vector<user_conv_entry> entries{{0, {0x41, 0xB1, 0}, UT_SINGLE, {0x61, 0, 0}},
                                       {0, {0x8E, 0xB1, 0}, UT_KANA, {0xB1, 0, 0}}};
  user_conv_table t{};
  t.kind_flags = UT_FLAG_KANA;
  t.first_entry[UT_KANA] = 1;
  t.entry_count[UT_KANA] = 1;
  t.entries = entries.data();
  // 0 is also what an unset slot holds, so it must never lead to entry 0, even though the byte
  // there matches.
  t.char_index[UT_KANA][0xB1] = 0;
  EXPECT_EQ(ut_find_euc_kana(&t, 0xB1), nullptr);
  t.char_index[UT_KANA][0xB1] = 1;
  EXPECT_EQ(ut_find_euc_kana(&t, 0xB1), &entries[1]);
  EXPECT_EQ(ut_find_euc_kana(&t, 0xB2), nullptr) << "slot 0 is below first_entry";
}

// In these rows a 1 or 2 in either selector turns on the caller's table, while 0, 3, 4 and 7 do
// not. If the caller's table is off or null, table_mode 1 or 2 falls back to the pair's default
// table, and mode 0 to none.
TEST(SelectUserTable, SelectorsAndTableMode) {
  // Both stay empty, because only the address that comes back is compared.
  const user_conv_table own{}, pair_default{};
  enum { none, own_table, default_table };
  struct row {
    std::uint32_t sel, sel2;
    bool own_set;
    std::uint8_t table_mode;
    bool default_set;
    int want;
  };
  // clang-format off
  const row rows[] = {
      {0, 2, true,  0, false, own_table},
      {1, 0, true,  1, true,  own_table},      // the caller's table comes first
      {2, 0, true,  0, false, own_table},
      {0, 1, true,  2, true,  own_table},
      {1, 0, false, 1, true,  default_table},  // enabled but absent: the pair's table
      {1, 1, false, 0, true,  none},
      {3, 0, true,  0, true,  none},
      {3, 0, true,  1, true,  default_table},
      {0, 3, true,  2, true,  default_table},
      {0, 0, false, 2, false, none},
      {4, 7, true,  0, true,  none},
  };
  // clang-format on
  for (const row& r : rows) {
    test_desc d{vuk::test::source::shift_jis};
    d.option.user_table_sel = r.sel;
    d.option.user_table_sel2 = r.sel2;
    // A null here with a selector of 1 is the case of a table that is enabled but absent.
    d.option.user_table = r.own_set ? &own : nullptr;
    d.cs.table_mode = r.table_mode;
    d.cs.default_table = r.default_set ? &pair_default : nullptr;
    const user_conv_table* want = r.want == own_table       ? &own
                                  : r.want == default_table ? &pair_default
                                                            : nullptr;
    EXPECT_EQ(select_user_table(&d.desc), want)
        << "sel " << r.sel << " sel2 " << r.sel2 << " table_mode " << int{r.table_mode};
  }
}

// One found entry carried out for a source character of n bytes, on buffers of exactly n input
// bytes and `room` output bytes.
struct apply_row {
  // A plain byte rather than one of the named kinds, so that rows can hold values such as 0, 8 and
  // 255, which must stop with CV_EBADENTRY.
  std::uint8_t kind;
  entry_target target;
  std::uint32_t n;
  std::uint32_t room;
  // done consumes the character, stopped leaves it and records an error, and unconvertible leaves
  // it without recording any.
  entry_outcome outcome;
  const char* out;  // the bytes written
  std::int64_t err_no;
};

// The target is a template parameter of ut_apply_entry, so a row's run-time value has to be turned
// into one instantiation by a switch.
entry_outcome apply(entry_target target, vuk::frame::call_state& s, const user_conv_entry& e,
                    std::uint32_t n) {
  switch (target) {
  case entry_target::shift_jis:
    return ut_apply_entry<entry_target::shift_jis>(s, e, n);
  case entry_target::euc_with_triple:
    return ut_apply_entry<entry_target::euc_with_triple>(s, e, n);
  case entry_target::euc_without_triple:
    return ut_apply_entry<entry_target::euc_without_triple>(s, e, n);
  }
  // Not reached for the three named targets; it gives the function a value on every path.
  return entry_outcome::stopped;
}

// The target decides how many bytes a kind writes: UT_KANA writes one for Shift-JIS but two for
// EUC, so with room 1 the first is done and the second stops with CV_E2BIG. UT_TRIPLE writes three
// bytes, is unconvertible, or is a bad entry, depending on the target. UT_DROP needs no room at
// all, and too little room writes nothing rather than a part.
TEST(UserTableEntry, EveryKindForEveryTarget) {
  constexpr auto sj = entry_target::shift_jis, with3 = entry_target::euc_with_triple,
                 without3 = entry_target::euc_without_triple;
  constexpr auto done = entry_outcome::done, stopped = entry_outcome::stopped,
                 unconvertible = entry_outcome::unconvertible;
  constexpr std::int64_t ok = 0;
  // clang-format off
  const apply_row rows[] = {
      {UT_SINGLE,   sj,       2, 1, done,          "D1",       ok},
      {UT_SINGLE,   with3,    1, 1, done,          "D1",       ok},
      {UT_SINGLE,   without3, 2, 0, stopped,       "",         CV_E2BIG},
      {UT_SINGLE_X, without3, 1, 1, done,          "D1",       ok},
      {UT_SINGLE_X, sj,       3, 0, stopped,       "",         CV_E2BIG},
      {UT_KANA,     sj,       2, 1, done,          "D1",       ok},
      {UT_KANA,     with3,    1, 2, done,          "D1 D2",    ok},
      {UT_KANA,     without3, 1, 1, stopped,       "",         CV_E2BIG},
      {UT_DOUBLE,   sj,       3, 2, done,          "D1 D2",    ok},
      {UT_DOUBLE,   without3, 2, 1, stopped,       "",         CV_E2BIG},
      {UT_DOUBLE,   with3,    1, 5, done,          "D1 D2",    ok},
      {UT_TRIPLE,   with3,    2, 3, done,          "D1 D2 D3", ok},
      {UT_TRIPLE,   with3,    1, 2, stopped,       "",         CV_E2BIG},
      {UT_TRIPLE,   without3, 2, 3, unconvertible, "",         ok},
      {UT_TRIPLE,   sj,       3, 3, stopped,       "",         CV_EBADENTRY},
      {UT_REFUSE,   sj,       3, 3, stopped,       "",         CV_EREFUSED},
      {UT_REFUSE,   with3,    1, 3, stopped,       "",         CV_EREFUSED},
      {UT_DROP,     with3,    2, 0, done,          "",         ok},
      {UT_DROP,     sj,       3, 0, done,          "",         ok},
      {0,           with3,    1, 3, stopped,       "",         CV_EBADENTRY},
      {8,           sj,       2, 3, stopped,       "",         CV_EBADENTRY},
      {255,         without3, 3, 3, stopped,       "",         CV_EBADENTRY},
  };
  // clang-format on
  for (const apply_row& r : rows) {
    SCOPED_TRACE("kind " + std::to_string(r.kind) + " target " +
                 std::to_string(static_cast<int>(r.target)) + " n " + std::to_string(r.n) +
                 " room " + std::to_string(r.room));
    test_desc d{vuk::test::source::shift_jis};
    // A value no row expects to change, to show that carrying out an entry leaves char_len alone.
    d.desc.char_len = 77;
    bytes_t in(r.n, 0x41), out(r.room, 0x00);
    std::uint8_t* ip = in.data();
    std::uint8_t* op = out.data();
    std::uint32_t il = r.n, ol = r.room;
    extended_state s(&d.desc, &ip, &il, &op, &ol, false);
    // Three different output bytes, so the text written shows both how many were taken and in
    // which order. The source bytes match the input filled with 0x41.
    const user_conv_entry e{0, {0x41, 0x41, 0x41}, r.kind, {0xD1, 0xD2, 0xD3}};

    EXPECT_EQ(apply(r.target, s, e, r.n), r.outcome);
    const bytes_t want = hex(r.out);
    EXPECT_EQ(to_hex(bytes_t(out.begin(), out.begin() + (s.out - out.data()))), r.out);
    // The room left falls by exactly the bytes written: UT_DOUBLE with room 5 writes 2 and leaves
    // 3.
    EXPECT_EQ(s.out_left, r.room - want.size());
    // Input moves only when the entry was carried out, and then by the whole source character,
    // whatever the length of the output.
    const std::uint32_t consumed = r.outcome == done ? r.n : 0;
    EXPECT_EQ(s.in, in.data() + consumed);
    EXPECT_EQ(s.in_left, r.n - consumed);
    EXPECT_EQ(s.stop_err_no, r.err_no);
    // A stop reports the full length n of the source character; done and unconvertible leave the
    // length at 0.
    EXPECT_EQ(s.stop_err_len, r.outcome == stopped ? r.n : 0);
    EXPECT_EQ(s.subst_count, 0u) << "a found entry is never a substitution";
    EXPECT_EQ(s.char_len, 77);
  }
}

}  // namespace
