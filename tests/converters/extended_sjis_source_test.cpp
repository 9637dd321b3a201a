// The eight extended converters from the Shift-JIS family: the user table ahead of the rules
// (selection, lookups, every entry kind), the substitution policy at every substitute, the
// diversion of the user-defined area, char_len, and the extension lists meeting both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/ext_map_builder.h"
#include "tests/converters/extended_support.h"
#include "tests/support/table_entries.h"
#include "tests/support/vuk_test.h"

namespace {

using namespace vuk::test;
using vuk::frame::build_ext_block;
using vuk::frame::ext_entry;
using vuk::frame::ext_list_entries;
using vuk::frame::ext_pair;
namespace layout = vuk::frame::ext_layout;

enum class euc_target { so, uh, uj };

struct sjis_converter {
  const char* name;
  vuk_converter f;
  euc_target target;
  bool takes_triple;  // a UT_TRIPLE entry writes three bytes rather than going to the policy
};

constexpr sjis_converter converters[] = {
    {"vukesjuj", vukesjuj, euc_target::uj, true},  {"vukesjso", vukesjso, euc_target::so, false},
    {"vukesjuh", vukesjuh, euc_target::uh, false}, {"vukemsso", vukemsso, euc_target::so, false},
    {"vukemsuh", vukemsuh, euc_target::uh, true},  {"vukemsuj", vukemsuj, euc_target::uj, true},
    {"vukeshso", vukeshso, euc_target::so, false}, {"vukeshuj", vukeshuj, euc_target::uj, true},
};

// F0 40 and F0 9F of the area F0-F9 with both bases 0 (no row shift, nothing left out).
const char* area_f0_40(euc_target t) {
  return t == euc_target::so ? "F5 A1" : t == euc_target::uh ? "F7 A1" : "8F DD A1";
}
const char* area_f0_9f(euc_target t) {
  return t == euc_target::so ? "F6 A1" : t == euc_target::uh ? "F8 A1" : "8F DE A1";
}

TEST(extended_sjis_source, table_selection) {
  for (const sjis_converter& c : converters) {
    SCOPED_TRACE(c.name);
    check_table_selection(c.f, source::shift_jis);
  }
}

// Lookups at the ends of the indexes and slices: 00 and 7F, kana A1 and DF; lead 81 with a slice
// of four, 88 with one entry, 89 with five, and FC the last lead with entries, whose slice ends at
// the kind's count. A character without an entry goes on exactly as without a table.
const std::vector<table_entry> lookup_entries{
    entry("00", UT_SINGLE, "30"),       entry("7F", UT_SINGLE_X, "31"),
    entry("A1", UT_KANA, "8E C1"),      entry("DF", UT_KANA, "8E C2"),
    entry("81 50", UT_DOUBLE, "B0 A1"), entry("81 7E", UT_DOUBLE, "B0 A2"),
    entry("81 80", UT_DOUBLE, "B0 A3"), entry("81 F0", UT_DOUBLE, "B0 A4"),
    entry("88 9F", UT_DOUBLE, "B1 A1"), entry("89 40", UT_DOUBLE, "B2 A1"),
    entry("89 41", UT_DOUBLE, "B2 A2"), entry("89 7E", UT_DOUBLE, "B2 A3"),
    entry("89 80", UT_DOUBLE, "B2 A4"), entry("89 FC", UT_DOUBLE, "B2 A5"),
    entry("FC 40", UT_DOUBLE, "B3 A1"), entry("FC 9F", UT_DOUBLE, "B3 A2"),
    entry("FC FC", UT_DOUBLE, "B3 A3"),
};

struct lookup_case {
  const char* in;
  const char* found;  // the entry's output, or null: not found
};

// clang-format off
constexpr lookup_case lookup_cases[] = {
  {"00", "30"}, {"7F", "31"}, {"41", nullptr}, {"A1", "8E C1"}, {"DF", "8E C2"}, {"B1", nullptr},
  {"81 50", "B0 A1"}, {"81 7E", "B0 A2"}, {"81 80", "B0 A3"}, {"81 F0", "B0 A4"},
  {"81 4F", nullptr}, {"81 F1", nullptr}, {"81 60", nullptr}, {"81 9F", nullptr},
  {"81 7F", nullptr},  // the trail is tested before the lookup
  {"88 9F", "B1 A1"}, {"88 9E", nullptr}, {"88 A0", nullptr},
  {"89 40", "B2 A1"}, {"89 41", "B2 A2"}, {"89 7E", "B2 A3"}, {"89 80", "B2 A4"},
  {"89 FC", "B2 A5"}, {"89 42", nullptr}, {"89 FB", nullptr},
  {"FC 40", "B3 A1"}, {"FC 9F", "B3 A2"}, {"FC FC", "B3 A3"}, {"FC 41", nullptr},
  {"FC FB", nullptr}, {"FB 40", nullptr}, {"87 40", nullptr}, {"E0 40", nullptr},
  {"FC", nullptr},     // cut off before the lookup
};
// clang-format on

std::uint8_t flag_of_input(std::uint8_t first) {
  if (first <= 0x7F) return 0x01 | 0x02;
  if (first >= 0xA1 && first <= 0xDF) return 0x04;
  return 0x08;
}

TEST(extended_sjis_source, lookups_and_their_flags) {
  const auto built = build_table(source_family::shift_jis, lookup_entries);
  ASSERT_EQ(built->get()->kind_flags, 0x01 | 0x04 | 0x08);
  // Each lookup is gated by its kind's bit; either single-byte bit opens the single lookup.
  constexpr std::uint8_t flag_sets[] = {0x0D, 0x0E, 0x00, 0x05, 0x09, 0x0C};
  for (const std::uint8_t flags : flag_sets) {
    table_copy t(*built);
    t.table.kind_flags = flags;
    for (const sjis_converter& c : converters) {
      for (const lookup_case& k : lookup_cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " flags " << int{flags} << " " << k.in);
        const bytes_t in = hex(k.in);
        const bool looked_up = (flags & flag_of_input(in[0])) != 0;
        check_lookup(c.f, source::shift_jis, t.get(), in, looked_up ? k.found : nullptr);
      }
    }
  }
}

// Every entry kind for a single byte, a kana byte and a double-byte character. Kinds 0, 8 and 255
// are put into a copy afterwards: the builder refuses them.
const std::vector<table_entry> kind_entries{
    entry("41", UT_SINGLE, "5A"),
    entry("42", UT_SINGLE_X, "5B"),
    entry("43", UT_TRIPLE, "8F A1 A2"),
    entry("44", UT_REFUSE, ""),
    entry("45", UT_DROP, ""),
    entry("46", UT_KANA, "8E C6"),
    entry("47", UT_SINGLE, "00"),
    entry("B1", UT_KANA, "8E C1"),
    entry("B2", UT_SINGLE, "31"),
    entry("B3", UT_TRIPLE, "8F A3 A4"),
    entry("B4", UT_KANA, "8E C4"),
    entry("B5", UT_DROP, ""),
    entry("81 40", UT_DOUBLE, "B0 B1"),
    entry("81 41", UT_SINGLE, "30"),
    entry("81 42", UT_TRIPLE, "8F A5 A6"),
    entry("81 43", UT_REFUSE, ""),
    entry("81 44", UT_DROP, ""),
    entry("81 45", UT_KANA, "8E C5"),
    entry("81 46", UT_DOUBLE, "00 00"),
    entry("81 47", UT_DOUBLE, "00 00"),
    entry("81 48", UT_DOUBLE, "00 00"),
};

// clang-format off
constexpr case_row kind_rows_all[] = {
  // in              room  out        result  err_no        err_len char_len       subst
  {"41",              1,   "5A",      0,      err_no_kept,  0,      char_len_kept},
  {"42",              1,   "5B",      0,      err_no_kept,  0,      char_len_kept},
  {"46",              2,   "8E C6",   0,      err_no_kept,  0,      char_len_kept},
  {"46",              1,   "",        failed, CV_E2BIG,     1,      char_len_kept},
  {"B1",              2,   "8E C1",   0,      err_no_kept,  0,      char_len_kept},
  {"B1",              1,   "",        failed, CV_E2BIG,     1,      char_len_kept},
  {"B2",              1,   "31",      0,      err_no_kept,  0,      char_len_kept},  // no SS2
  {"81 40",           2,   "B0 B1",   0,      err_no_kept,  0,      char_len_kept},
  {"81 40",           1,   "",        failed, CV_E2BIG,     2,      char_len_kept},
  {"81 41",           1,   "30",      0,      err_no_kept,  0,      char_len_kept},  // 2 in, 1 out
  {"81 45",           2,   "8E C5",   0,      err_no_kept,  0,      char_len_kept},
  // Refused and dropped: neither needs room; a refusal stops at the character.
  {"44",              1,   "",        failed, CV_EREFUSED,  1,      char_len_kept},
  {"41 |81 43",       5,   "5A",      failed, CV_EREFUSED,  2,      char_len_kept},
  {"45 B5 81 44",     0,   "",        0,      err_no_kept,  0,      char_len_kept},
  {"81 44 41",        1,   "5A",      0,      err_no_kept,  0,      char_len_kept},
  // Kinds 0 and above 7.
  {"47",              1,   "",        failed, CV_EBADENTRY, 1,      char_len_kept},
  {"B4",              2,   "",        failed, CV_EBADENTRY, 1,      char_len_kept},
  {"41 |81 46",       5,   "5A",      failed, CV_EBADENTRY, 2,      char_len_kept},
  {"81 47",           2,   "",        failed, CV_EBADENTRY, 2,      char_len_kept},
  {"81 48",           2,   "",        failed, CV_EBADENTRY, 2,      char_len_kept},
};

// UT_TRIPLE in the converters that write it: one or two bytes in, three out.
constexpr case_row kind_rows_triple[] = {
  {"43",              3,   "8F A1 A2", 0,     err_no_kept,  0,      char_len_kept},
  {"43",              2,   "",        failed, CV_E2BIG,     1,      char_len_kept},
  {"B3",              3,   "8F A3 A4", 0,     err_no_kept,  0,      char_len_kept},
  {"81 42",           3,   "8F A5 A6", 0,     err_no_kept,  0,      char_len_kept},
  {"81 42",           2,   "",        failed, CV_E2BIG,     2,      char_len_kept},
};

// UT_TRIPLE elsewhere: the character goes to the policy (here SP_SUB_CHAR) with char_len = n.
constexpr case_row kind_rows_no_triple[] = {
  {"43",              1,   "3F",      1,      err_no_kept,  0,      1},
  {"B3",              1,   "3F",      1,      err_no_kept,  0,      1},
  {"81 42",           1,   "3F",      1,      err_no_kept,  0,      2},
  {"41 |81 42",       1,   "5A",      failed, CV_E2BIG,     2,      2,             0},
};
// clang-format on

struct triple_policy_row {
  std::uint32_t policy;
  case_row row;
};

// clang-format off
constexpr triple_policy_row kind_rows_no_triple_policy[] = {
  {SP_SKIP,   {"81 42 43 B3",  0, "",   3,      err_no_kept,  0, 1}},
  {SP_REFUSE, {"81 42",        1, "",   failed, CV_EREFUSED,  2, 2}},
  {SP_REFUSE, {"43",           1, "",   failed, CV_EREFUSED,  1, 1}},
};
// clang-format on

TEST(extended_sjis_source, every_entry_kind) {
  const auto built = build_table(source_family::shift_jis, kind_entries);
  table_copy t(*built);
  t.set_kind(hex("47"), 0);
  t.set_kind(hex("B4"), 9);
  t.set_kind(hex("81 46"), 0);
  t.set_kind(hex("81 47"), 8);
  t.set_kind(hex("81 48"), 255);
  for (const sjis_converter& c : converters) {
    SCOPED_TRACE(c.name);
    test_desc d{source::shift_jis};
    d.option.user_table = t.get();
    d.option.user_table_sel2 = 2;
    check_rows(c.f, d, kind_rows_all);
    if (c.takes_triple) {
      check_rows(c.f, d, kind_rows_triple);
      continue;
    }
    check_rows(c.f, d, kind_rows_no_triple);
    for (const triple_policy_row& p : kind_rows_no_triple_policy) {
      d.option.subst_policy = p.policy;
      check_row(c.f, d, p.row);
    }
  }
}

// The policy for one-byte characters (41, whose sb_table entry is 0xFF) and two-byte ones (F0 40,
// outside any area, which every member substitutes). subst_char is '?', subst_byte '#'.
struct policy_case {
  std::uint32_t policy;
  std::uint8_t byte_kind;
  const char* string;  // subst_string as hex, up to three bytes
  case_row row;
};

// clang-format off
constexpr policy_case policy_cases[] = {
  // policy         kind  string      in            room  out             result  err_no       err_len char_len subst
  {SP_SUB_BYTE,     0,    "",        {"41 F0 40",    2,   "23 23",        2,      err_no_kept, 0, 2}},
  {SP_SUB_BYTE,     0,    "",        {"41",          0,   "",             failed, CV_E2BIG,    1, 1}},
  {SP_SUB_BYTE,     0,    "",        {"F0 40",       0,   "",             failed, CV_E2BIG,    2, 2}},
  // Skipped characters need no room and are counted; char_len is stored before the policy.
  {SP_SKIP,         0,    "",        {"41",          0,   "",             1,      err_no_kept, 0, 1}},
  {SP_SKIP,         0,    "",        {"F0 40 41 F0 40", 0, "",            3,      err_no_kept, 0, 2}},
  {SP_REFUSE,       0,    "",        {"81 40 |41",   3,   "A1 A1",        failed, CV_EREFUSED, 1, 1}},
  {SP_REFUSE,       0,    "",        {"42 |F0 40",   3,   "42",           failed, CV_EREFUSED, 2, 2}},
  {SP_SUB_CHAR,     0,    "",        {"41 F0 40",    2,   "3F 3F",        2,      err_no_kept, 0, 2}},
  {SP_SUB_CHAR,     0,    "",        {"F0 40 |F0 40", 1,  "3F",           failed, CV_E2BIG,    2, 2, 1}},
  // The string for two-byte characters, subst_byte for one-byte ones.
  {SP_SUB_STRING,   0,    "A1 A2",   {"41 F0 40",    3,   "23 A1 A2",     2,      err_no_kept, 0, 2}},
  {SP_SUB_STRING,   0,    "A1 A2",   {"F0 40",       1,   "",             failed, CV_E2BIG,    2, 2}},
  {SP_SUB_STRING,   0,    "A1",      {"F0 40 F0 40", 2,   "A1 A1",        2,      err_no_kept, 0, 2}},
  {SP_SUB_STRING,   0,    "A1",      {"F0 40",       0,   "",             failed, CV_E2BIG,    2, 2}},
  {SP_SUB_STRING,   0,    "",        {"F0 40 F0 40", 0,   "",             2,      err_no_kept, 0, 2}},
  {SP_SUB_STRING,   0,    "",        {"41",          1,   "23",           1,      err_no_kept, 0, 1}},
  // A field without its NUL: only two bytes are ever taken.
  {SP_SUB_STRING,   0,    "A1 A2 A3", {"F0 40",      2,   "A1 A2",        1,      err_no_kept, 0, 2}},
  // Every other value writes subst_char.
  {0,               0,    "A1 A2",   {"41 F0 40",    2,   "3F 3F",        2,      err_no_kept, 0, 2}},
  {6,               0,    "A1 A2",   {"41 F0 40",    2,   "3F 3F",        2,      err_no_kept, 0, 2}},
  {7,               0,    "A1 A2",   {"41 F0 40",    2,   "3F 3F",        2,      err_no_kept, 0, 2}},
  {0xFFFFFFFF,      0,    "A1 A2",   {"41 F0 40",    2,   "3F 3F",        2,      err_no_kept, 0, 2}},
  // subst_byte_kind 3: a single substitute byte follows SS2 and needs two bytes of room.
  {SP_SUB_BYTE,     3,    "",        {"41 F0 40",    4,   "8E 23 8E 23",  2,      err_no_kept, 0, 2}},
  {SP_SUB_BYTE,     3,    "",        {"41",          1,   "",             failed, CV_E2BIG,    1, 1}},
  {SP_SUB_BYTE,     3,    "",        {"F0 40",       1,   "",             failed, CV_E2BIG,    2, 2}},
  {SP_SUB_CHAR,     3,    "",        {"F0 40 41",    4,   "8E 3F 8E 3F",  2,      err_no_kept, 0, 1}},
  {0,               3,    "",        {"41",          2,   "8E 3F",        1,      err_no_kept, 0, 1}},
  {SP_SUB_STRING,   3,    "A1 A2",   {"41 F0 40",    4,   "8E 23 A1 A2",  2,      err_no_kept, 0, 2}},
  {SP_SKIP,         3,    "",        {"41",          0,   "",             1,      err_no_kept, 0, 1}},
  // Other kinds are plain bytes.
  {SP_SUB_BYTE,     4,    "",        {"41",          1,   "23",           1,      err_no_kept, 0, 1}},
};
// clang-format on

void set_policy(test_desc& d, std::uint32_t policy, std::uint8_t byte_kind, const char* string) {
  d.option.subst_policy = policy;
  d.option.subst_byte = '#';
  d.option.subst_byte_kind = byte_kind;
  const bytes_t s = hex(string);
  for (std::size_t i = 0; i < 3; ++i) d.option.subst_string[i] = i < s.size() ? s[i] : 0;
}

TEST(extended_sjis_source, every_policy) {
  for (const sjis_converter& c : converters) {
    test_desc d{source::shift_jis};
    d.sb_table[0x41] = 0xFF;
    for (const policy_case& p : policy_cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " policy " << p.policy << " kind "
                                        << int{p.byte_kind} << " string \"" << p.string << "\"");
      set_policy(d, p.policy, p.byte_kind, p.string);
      check_row(c.f, d, p.row);
    }
  }
}

// udc_flag 1 with table_mode 2 sends the area to the policy, ahead of the edge test; any other
// pair of values leaves it to the transform. A table entry still decides an area character.
TEST(extended_sjis_source, diversion) {
  struct setting {
    std::uint8_t udc_flag, table_mode;
    bool diverted;
  };
  constexpr setting settings[] = {
      {1, 2, true}, {1, 1, false}, {0, 2, false}, {2, 2, false}, {1, 0, false}};
  const auto built = build_table(source_family::shift_jis, {entry("F0 41", UT_DOUBLE, "B2 B3")});
  for (const sjis_converter& c : converters) {
    for (const setting& s : settings) {
      SCOPED_TRACE(::testing::Message() << c.name << " udc_flag " << int{s.udc_flag}
                                        << " table_mode " << int{s.table_mode});
      test_desc d{source::shift_jis};
      d.set_udc_area(0xF0, 0xF9);
      d.cs.udc_flag = s.udc_flag;
      d.cs.table_mode = s.table_mode;
      d.option.user_table = built->get();
      d.option.user_table_sel = 1;
      const std::string both = std::string(area_f0_40(c.target)) + " " + area_f0_9f(c.target);
      std::vector<case_row> rows;
      if (s.diverted) {
        rows = {{"F0 40 F0 9F", 2, "3F 3F", 2, err_no_kept, 0, 2},
                {"F0 41", 2, "B2 B3", 0, err_no_kept, 0, char_len_kept},
                {"F9 FC", 0, "", failed, CV_E2BIG, 2, 2}};
      } else {
        rows = {{"F0 40 F0 9F", 6, both.c_str(), 0, err_no_kept, 0, 2},
                {"F0 41", 2, "B2 B3", 0, err_no_kept, 0, char_len_kept}};
      }
      check_rows(c.f, d, rows);
      d.option.subst_policy = SP_SKIP;
      check_row(c.f, d,
                s.diverted ? case_row{"F0 40 81 40", 2, "A1 A1", 1, err_no_kept, 0, 2}
                           : case_row{"F0 40", 3, area_f0_40(c.target), 0, err_no_kept, 0, 2});
    }
  }
}

// vukesjuj: the row of lead FC (trails up to 9E) comes before the area and keeps its result with
// the diversion on; rows 85-86 under udc_mode 1 go to the policy.
TEST(extended_sjis_source, vukesjuj_row_fe_and_udc_mode) {
  test_desc d{source::shift_jis};
  d.set_udc_area(0xF0, 0xFC);
  d.cs.udc_flag = 1;
  d.cs.table_mode = 2;
  // clang-format off
  const case_row rows[] = {
    {"FC 40 FC 9E",   6, "8F FE A1 8F FE FE", 0, err_no_kept, 0, 2},
    {"FC 9F F0 40",   2, "3F 3F",             2, err_no_kept, 0, 2},
    {"FC 40",         2, "",                  failed, CV_E2BIG, 2, 2},
    {"EB 40",         2, "F5 A1",             0, err_no_kept, 0, 2},
  };
  // clang-format on
  check_rows(vukesjuj, d, rows);
  d.udc.udc_mode = 1;
  d.option.subst_policy = SP_REFUSE;
  check_row(vukesjuj, d, {"41 |EB 40", 3, "41", failed, CV_EREFUSED, 2, 2});
}

// char_len: 2 only once the table has missed, so a lead that ends the input, or one whose trail
// is invalid, leaves it as it was; 2 after a substituted double-byte character.
// clang-format off
constexpr case_row char_len_rows[] = {
  {"81",          2, "",      failed, CV_EINVAL,  1, char_len_kept},
  {"81 7F",       2, "",      failed, CV_EILSEQ,  2, char_len_kept},
  {"41 |81",      2, "41",    failed, CV_EINVAL,  1, 1},
  {"F0 40",       1, "3F",    1,      err_no_kept, 0, 2},
  {"81 40 |41",   2, "A1 A1", failed, CV_E2BIG,   1, 2},
  {"81 40 |81 40", 3, "A1 A1", failed, CV_E2BIG,  2, 2},
  {"80",          1, "",      failed, CV_EILSEQ,  1, char_len_kept},
};
// clang-format on

TEST(extended_sjis_source, char_len) {
  for (const sjis_converter& c : converters) {
    SCOPED_TRACE(c.name);
    test_desc d{source::shift_jis};
    check_rows(c.f, d, char_len_rows);
  }
}

// The extension lists sit behind the table and hand their substitutes to the policy.
TEST(extended_sjis_source, lists_behind_the_table) {
  const auto table = build_table(source_family::shift_jis, {entry("88 9F", UT_DOUBLE, "C0 C1"),
                                                            entry("87 40", UT_DOUBLE, "C2 C3")});
  const auto with_table = [&](test_desc& d) {
    d.option.user_table = table->get();
    d.option.user_table_sel = 1;
  };
  {
    // vukesjso: a listed character goes to the policy (skipped here), unless the table has it.
    const ext_entry subst[] = {{0x88, 0x9F}, {0x88, 0xA0}};
    const ext_list_entries lists[] = {{layout::sj_so_substituted, subst}};
    auto block = build_ext_block(ext_pair::sj_so, lists);
    ASSERT_EQ(block.error, "");
    test_desc d{source::shift_jis};
    d.set_ext_table(block.block);
    d.option.subst_policy = SP_SKIP;
    check_row(vukesjso, d, {"88 9F 88 A0 88 A1", 2, "B0 A3", 2, err_no_kept, 0, 2});
    with_table(d);
    check_row(vukesjso, d, {"88 9F 88 A0", 2, "C0 C1", 1, err_no_kept, 0, 2});
  }
  {
    // vukemsuh: list B gives bytes, list A and the vendor rows substitute.
    const ext_entry mapped[] = {{0x87, 0x40, 0xB5, 0xB6}, {0x87, 0x41, 0xB7, 0xB8}};
    const ext_entry subst[] = {{0x88, 0x9F}};
    const ext_list_entries lists[] = {{layout::ms_uh_mapped, mapped},
                                      {layout::ms_uh_substituted, subst}};
    auto block = build_ext_block(ext_pair::ms_uh, lists);
    ASSERT_EQ(block.error, "");
    test_desc d{source::shift_jis};
    d.set_ext_table(block.block);
    d.option.subst_policy = SP_SUB_BYTE;
    d.option.subst_byte = '#';
    // clang-format off
    const case_row rows[] = {
      {"87 41 88 9F 87 42", 4, "B7 B8 23 23", 2, err_no_kept, 0, 2},
      {"87 41",             1, "",            failed, CV_E2BIG, 2, 2},
    };
    // clang-format on
    check_rows(vukemsuh, d, rows);
    with_table(d);
    check_row(vukemsuh, d, {"87 40 88 9F", 4, "C2 C3 C0 C1", 0, err_no_kept, 0, char_len_kept});
  }
  {
    // vukemsuj: the two-byte list wins over the three-byte one, which writes SS3 first.
    const ext_entry three[] = {{0x87, 0x40, 0xA1, 0xA2}, {0x87, 0x41, 0xA3, 0xA4}};
    const ext_entry two[] = {{0x87, 0x40, 0xB5, 0xB6}};
    const ext_list_entries lists[] = {{layout::ms_uj_to_three_byte, three},
                                      {layout::ms_uj_to_two_byte, two}};
    auto block = build_ext_block(ext_pair::ms_uj, lists);
    ASSERT_EQ(block.error, "");
    test_desc d{source::shift_jis};
    d.set_ext_table(block.block);
    d.option.subst_policy = SP_SKIP;
    // clang-format off
    const case_row rows[] = {
      {"87 40 87 41 87 42", 5, "B5 B6 8F A3 A4", 1, err_no_kept, 0, 2},
      {"87 41",             2, "",               failed, CV_E2BIG, 2, 2},
    };
    // clang-format on
    check_rows(vukemsuj, d, rows);
  }
}

}  // namespace
