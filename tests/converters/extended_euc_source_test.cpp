// The eight extended converters from the EUC family: the user table ahead of the rules (kana and
// three-byte lookups included), every entry kind for a Shift-JIS target, the policy for one-,
// two- and three-byte characters, the diversion and the rules that come before it, char_len, and
// the extension lists meeting the table and the policy.
#include <gtest/gtest.h>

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

// What a source does with an SS3 character: uj converts (and looks it up), uh sends it to the
// policy, so rejects the SS3 byte.
enum class euc_source { uj, uh, so };

// A character of the user-defined area as the diversion test sets it up, and what it gives with
// the diversion off.
struct area_char {
  const char* in;
  const char* off;
  bool divertible;
};

struct euc_converter {
  const char* name;
  vuk_converter f;
  euc_source from;
  // The diversion setup: area bounds, bases, two characters, and one that a table entry holds.
  std::uint8_t area_first, area_last;
  std::int32_t euc_base, sjis_base;
  area_char chars[2];
  const char* in_table;
};

// uj: SS3 rows F5-FE with a row shift of 0x18 back, so 8F F5 A1 gives F0 40; row FE keeps its own
// rule in vukeujsj. uh, so: rows F0-FE, the uh bases two apart; F0 A1 is in the area although its
// lead is below F5, which only vukesosh converts by the standard transform regardless.
constexpr euc_converter converters[] = {
    {"vukeujsj",
     vukeujsj,
     euc_source::uj,
     0xF5,
     0xFE,
     0x18,
     0,
     {{"8F F5 A1", "F0 40", true}, {"8F FE A1", "FC 40", false}},
     "8F F5 A2"},
    {"vukeujsh",
     vukeujsh,
     euc_source::uj,
     0xF5,
     0xFE,
     0x18,
     0,
     {{"8F F5 A1", "F0 40", true}, {"8F FE A1", "F4 9F", true}},
     "8F F5 A2"},
    {"vukeujms",
     vukeujms,
     euc_source::uj,
     0xF5,
     0xFE,
     0x18,
     0,
     {{"8F F5 A1", "F0 40", true}, {"8F FE A1", "F4 9F", true}},
     "8F F5 A2"},
    {"vukeuhsj",
     vukeuhsj,
     euc_source::uh,
     0xF0,
     0xFE,
     0,
     2,
     {{"F5 A1", "F0 40", true}, {"F0 A1", "ED 9F", true}},
     "F5 A2"},
    {"vukeuhms",
     vukeuhms,
     euc_source::uh,
     0xF0,
     0xFE,
     0,
     2,
     {{"F5 A1", "F0 40", true}, {"F0 A1", "ED 9F", true}},
     "F5 A2"},
    {"vukesosj",
     vukesosj,
     euc_source::so,
     0xF0,
     0xFE,
     0,
     0,
     {{"F5 A1", "F0 40", true}, {"F0 A1", "ED 9F", true}},
     "F5 A2"},
    {"vukesosh",
     vukesosh,
     euc_source::so,
     0xF0,
     0xFE,
     0,
     0,
     {{"F5 A1", "F0 40", true}, {"F0 A1", "E8 9F", false}},
     "F5 A2"},
    {"vukesoms",
     vukesoms,
     euc_source::so,
     0xF0,
     0xFE,
     0,
     0,
     {{"F5 A1", "F0 40", true}, {"F0 A1", "ED 9F", true}},
     "F5 A2"},
};

TEST(extended_euc_source, table_selection) {
  for (const euc_converter& c : converters) {
    SCOPED_TRACE(c.name);
    check_table_selection(c.f, source::euc);
  }
}

// Lookups at the ends: single bytes 00 and 7F, kana A1 and DF after SS2; leads A1 (four), B0 (one
// entry), B1 (five) and FE, the last lead; SS3 rows A1, F5 (one entry) and FE, the last row.
const std::vector<table_entry> lookup_entries{
    entry("00", UT_SINGLE, "30"),          entry("7F", UT_SINGLE_X, "31"),
    entry("8E A1", UT_KANA, "C1"),         entry("8E DF", UT_KANA, "C2"),
    entry("A1 A2", UT_DOUBLE, "81 41"),    entry("A1 B0", UT_DOUBLE, "81 42"),
    entry("A1 C0", UT_DOUBLE, "81 43"),    entry("A1 F0", UT_DOUBLE, "81 44"),
    entry("B0 A1", UT_DOUBLE, "82 41"),    entry("B1 A1", UT_DOUBLE, "83 41"),
    entry("B1 A2", UT_DOUBLE, "83 42"),    entry("B1 B0", UT_DOUBLE, "83 43"),
    entry("B1 C0", UT_DOUBLE, "83 44"),    entry("B1 FD", UT_DOUBLE, "83 45"),
    entry("FE A1", UT_DOUBLE, "84 41"),    entry("FE D0", UT_DOUBLE, "84 42"),
    entry("FE FE", UT_DOUBLE, "84 43"),    entry("8F A1 A1", UT_DOUBLE, "85 41"),
    entry("8F A1 FE", UT_DOUBLE, "85 42"), entry("8F F5 B0", UT_DOUBLE, "86 41"),
    entry("8F FE A1", UT_DOUBLE, "87 41"), entry("8F FE FE", UT_DOUBLE, "87 42"),
};

struct lookup_case {
  const char* in;
  const char* found;  // the entry's output, or null: not found
};

// clang-format off
constexpr lookup_case lookup_cases[] = {
  {"00", "30"}, {"7F", "31"}, {"41", nullptr},
  {"8E A1", "C1"}, {"8E DF", "C2"}, {"8E B1", nullptr},
  {"8E E0", nullptr},  // not a kana byte of the target: invalid before the lookup
  {"A1 A2", "81 41"}, {"A1 B0", "81 42"}, {"A1 C0", "81 43"}, {"A1 F0", "81 44"},
  {"A1 A1", nullptr}, {"A1 F1", nullptr}, {"A1 B5", nullptr},
  {"B0 A1", "82 41"}, {"B0 A2", nullptr}, {"B0 A0", nullptr},
  {"B1 A1", "83 41"}, {"B1 A2", "83 42"}, {"B1 B0", "83 43"}, {"B1 C0", "83 44"},
  {"B1 FD", "83 45"}, {"B1 A3", nullptr}, {"B1 FE", nullptr},
  {"FE A1", "84 41"}, {"FE D0", "84 42"}, {"FE FE", "84 43"}, {"FE A2", nullptr},
  {"FE FD", nullptr}, {"FD A1", nullptr}, {"B5 A1", nullptr}, {"B1", nullptr},
  {"8F A1 A1", "85 41"}, {"8F A1 FE", "85 42"}, {"8F A1 A2", nullptr},
  {"8F F5 B0", "86 41"}, {"8F F5 B1", nullptr}, {"8F F5 AF", nullptr},
  {"8F FE A1", "87 41"}, {"8F FE FE", "87 42"}, {"8F FE A2", nullptr}, {"8F FD A1", nullptr},
  {"8F A1", nullptr}, {"8F A1 FF", nullptr},
};
// clang-format on

std::uint8_t flag_of_input(std::uint8_t first) {
  if (first <= 0x7F) return 0x01 | 0x02;
  if (first == 0x8E) return 0x04;
  if (first == 0x8F) return 0x10;
  return 0x08;
}

TEST(extended_euc_source, lookups_and_their_flags) {
  const auto built = build_table(source_family::euc, lookup_entries);
  ASSERT_EQ(built->get()->kind_flags, 0x01 | 0x04 | 0x08 | 0x10);
  constexpr std::uint8_t flag_sets[] = {0x1D, 0x1E, 0x00, 0x0D, 0x15, 0x19, 0x1C};
  for (const std::uint8_t flags : flag_sets) {
    table_copy t(*built);
    t.table.kind_flags = flags;
    for (const euc_converter& c : converters) {
      for (const lookup_case& k : lookup_cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " flags " << int{flags} << " " << k.in);
        const bytes_t in = hex(k.in);
        // Only the uj sources look SS3 characters up.
        const bool looked_up =
            (flags & flag_of_input(in[0])) != 0 && (in[0] != 0x8F || c.from == euc_source::uj);
        check_lookup(c.f, source::euc, t.get(), in, looked_up ? k.found : nullptr);
      }
    }
  }
}

// Every entry kind for a Shift-JIS target: UT_KANA writes one byte, UT_TRIPLE is a bad entry of
// whatever length. Kinds 0, 8, 9 and 255 are put into a copy: the builder refuses them.
const std::vector<table_entry> kind_entries{
    entry("41", UT_SINGLE, "5A"),
    entry("42", UT_SINGLE_X, "5B"),
    entry("43", UT_KANA, "B3"),
    entry("44", UT_TRIPLE, ""),
    entry("45", UT_REFUSE, ""),
    entry("46", UT_DROP, ""),
    entry("47", UT_SINGLE, "00"),
    entry("8E B1", UT_KANA, "C1"),
    entry("8E B2", UT_DOUBLE, "82 A0"),
    entry("8E B3", UT_TRIPLE, ""),
    entry("8E B4", UT_DROP, ""),
    entry("8E B5", UT_REFUSE, ""),
    entry("8E B6", UT_KANA, "00"),
    entry("B0 A1", UT_DOUBLE, "88 A0"),
    entry("B0 A2", UT_SINGLE, "30"),
    entry("B0 A3", UT_TRIPLE, ""),
    entry("B0 A4", UT_REFUSE, ""),
    entry("B0 A5", UT_DROP, ""),
    entry("B0 A6", UT_KANA, "B6"),
    entry("B0 A7", UT_DOUBLE, "00 00"),
    entry("B0 A8", UT_DOUBLE, "00 00"),
    entry("8F B0 A1", UT_DOUBLE, "F0 40"),
    entry("8F B0 A2", UT_TRIPLE, ""),
    entry("8F B0 A3", UT_REFUSE, ""),
    entry("8F B0 A4", UT_DROP, ""),
    entry("8F B0 A5", UT_SINGLE, "31"),
    entry("8F B0 A6", UT_DOUBLE, "00 00"),
};

// clang-format off
constexpr case_row kind_rows_all[] = {
  // in              room  out       result  err_no        err_len char_len
  {"41",              1,   "5A",     0,      err_no_kept,  0,      char_len_kept},
  {"41",              0,   "",       failed, CV_E2BIG,     1,      char_len_kept},
  {"42",              1,   "5B",     0,      err_no_kept,  0,      char_len_kept},
  {"43",              1,   "B3",     0,      err_no_kept,  0,      char_len_kept},
  {"44",              1,   "",       failed, CV_EBADENTRY, 1,      char_len_kept},
  {"45",              1,   "",       failed, CV_EREFUSED,  1,      char_len_kept},
  {"46 8E B4 B0 A5",  0,   "",       0,      err_no_kept,  0,      char_len_kept},
  {"47",              1,   "",       failed, CV_EBADENTRY, 1,      char_len_kept},
  {"8E B1",           1,   "C1",     0,      err_no_kept,  0,      char_len_kept},
  {"8E B1",           0,   "",       failed, CV_E2BIG,     2,      char_len_kept},
  {"8E B2",           2,   "82 A0",  0,      err_no_kept,  0,      char_len_kept},
  {"8E B2",           1,   "",       failed, CV_E2BIG,     2,      char_len_kept},
  {"41 |8E B3",       3,   "5A",     failed, CV_EBADENTRY, 2,      char_len_kept},
  {"8E B5",           1,   "",       failed, CV_EREFUSED,  2,      char_len_kept},
  {"8E B6",           1,   "",       failed, CV_EBADENTRY, 2,      char_len_kept},
  {"B0 A1",           2,   "88 A0",  0,      err_no_kept,  0,      char_len_kept},
  {"B0 A1",           1,   "",       failed, CV_E2BIG,     2,      char_len_kept},
  {"B0 A2",           1,   "30",     0,      err_no_kept,  0,      char_len_kept},
  {"B0 A3",           2,   "",       failed, CV_EBADENTRY, 2,      char_len_kept},
  {"41 |B0 A4",       3,   "5A",     failed, CV_EREFUSED,  2,      char_len_kept},
  {"B0 A6",           1,   "B6",     0,      err_no_kept,  0,      char_len_kept},
  {"B0 A7",           2,   "",       failed, CV_EBADENTRY, 2,      char_len_kept},
  {"B0 A8",           2,   "",       failed, CV_EBADENTRY, 2,      char_len_kept},
};

constexpr case_row kind_rows_uj[] = {
  {"8F B0 A1",        2,   "F0 40",  0,      err_no_kept,  0,      char_len_kept},  // 3 in, 2 out
  {"8F B0 A1",        1,   "",       failed, CV_E2BIG,     3,      char_len_kept},
  {"8F B0 A2",        2,   "",       failed, CV_EBADENTRY, 3,      char_len_kept},
  {"41 |8F B0 A3",    3,   "5A",     failed, CV_EREFUSED,  3,      char_len_kept},
  {"8F B0 A4",        0,   "",       0,      err_no_kept,  0,      char_len_kept},
  {"8F B0 A5",        1,   "31",     0,      err_no_kept,  0,      char_len_kept},
  {"8F B0 A6",        2,   "",       failed, CV_EBADENTRY, 3,      char_len_kept},
};

// uh: SS3 characters go to the policy though the table holds them and has bit 0x10.
constexpr case_row kind_rows_uh[] = {
  {"8F B0 A1 8F B0 A2 8F B0 A3", 3, "3F 3F 3F", 3, err_no_kept, 0, char_len_kept},
};

// so: the SS3 byte is invalid before any lookup, whatever follows it.
constexpr case_row kind_rows_so[] = {
  {"41 |8F B0 A1",    4,   "5A",     failed, CV_EILSEQ,    1,      char_len_kept},
  {"8F",              1,   "",       failed, CV_EILSEQ,    1,      char_len_kept},
};
// clang-format on

TEST(extended_euc_source, every_entry_kind) {
  const auto built = build_table(source_family::euc, kind_entries);
  table_copy t(*built);
  t.set_kind(hex("47"), 0);
  t.set_kind(hex("8E B6"), 8);
  t.set_kind(hex("B0 A7"), 0);
  t.set_kind(hex("B0 A8"), 255);
  t.set_kind(hex("8F B0 A6"), 9);
  for (const euc_converter& c : converters) {
    SCOPED_TRACE(c.name);
    test_desc d{source::euc};
    d.option.user_table = t.get();
    d.option.user_table_sel = 1;
    check_rows(c.f, d, kind_rows_all);
    switch (c.from) {
    case euc_source::uj:
      check_rows(c.f, d, kind_rows_uj);
      break;
    case euc_source::uh:
      check_rows(c.f, d, kind_rows_uh);
      break;
    case euc_source::so:
      check_rows(c.f, d, kind_rows_so);
      break;
    }
  }
}

// The policy for a one-byte character (41, whose sb_table entry is 0xFF), a two-byte one (F5 A1
// outside any area; vukeujsj with udc_mode 1) and a three-byte one (8F B0 A1, from uj and uh).
// subst_char is '?', subst_byte '#'. For a Shift-JIS target subst_byte_kind changes nothing.
struct policy_case {
  std::uint32_t policy;
  std::uint8_t byte_kind;
  const char* string;
  bool ss3;  // uses a three-byte character: not for so sources
  case_row row;
};

// clang-format off
constexpr policy_case policy_cases[] = {
  // policy        kind  string   ss3     in                  room  out          result  err_no       err_len char_len
  {SP_SUB_BYTE,    0,    "",      false, {"41 F5 A1",          2,   "23 23",     2,      err_no_kept, 0, 2}},
  {SP_SUB_BYTE,    0,    "",      false, {"41",                1,   "23",        1,      err_no_kept, 0, 1}},
  {SP_SUB_BYTE,    0,    "",      false, {"41",                0,   "",          failed, CV_E2BIG,    1, char_len_kept}},
  {SP_SUB_BYTE,    0,    "",      false, {"F5 A1",             0,   "",          failed, CV_E2BIG,    2, 2}},
  {SP_SUB_BYTE,    0,    "",      true,  {"8F B0 A1",          1,   "23",        1,      err_no_kept, 0, char_len_kept}},
  {SP_SUB_BYTE,    0,    "",      true,  {"8F B0 A1",          0,   "",          failed, CV_E2BIG,    3, char_len_kept}},
  // A skipped single byte stores no char_len; nothing skipped needs room.
  {SP_SKIP,        0,    "",      false, {"41",                0,   "",          1,      err_no_kept, 0, char_len_kept}},
  {SP_SKIP,        0,    "",      false, {"B0 A1 41 F5 A1",    2,   "88 9F",     2,      err_no_kept, 0, 2}},
  {SP_SKIP,        0,    "",      true,  {"F5 A1 8F B0 A1 41", 0,   "",          3,      err_no_kept, 0, 2}},
  {SP_REFUSE,      0,    "",      false, {"B0 A1 |41",         3,   "88 9F",     failed, CV_EREFUSED, 1, 2}},
  {SP_REFUSE,      0,    "",      false, {"F5 A1",             2,   "",          failed, CV_EREFUSED, 2, 2}},
  {SP_REFUSE,      0,    "",      true,  {"42 |8F B0 A1",      3,   "42",        failed, CV_EREFUSED, 3, 1}},
  {SP_REFUSE,      0,    "",      true,  {"B0 A1 |8F B0 A1",   3,   "88 9F",     failed, CV_EREFUSED, 3, 2}},
  {SP_SUB_CHAR,    0,    "",      false, {"F5 A1 41",          2,   "3F 3F",     2,      err_no_kept, 0, 1}},
  {SP_SUB_CHAR,    0,    "",      false, {"F5 A1 |F5 A1",      1,   "3F",        failed, CV_E2BIG,    2, 2, 1}},
  {SP_SUB_CHAR,    0,    "",      true,  {"8F B0 A1",          1,   "3F",        1,      err_no_kept, 0, char_len_kept}},
  // The string for two- and three-byte characters, subst_byte for single bytes.
  {SP_SUB_STRING,  0,    "81 40", false, {"41 F5 A1",          3,   "23 81 40",  2,      err_no_kept, 0, 2}},
  {SP_SUB_STRING,  0,    "81 40", false, {"F5 A1",             1,   "",          failed, CV_E2BIG,    2, 2}},
  {SP_SUB_STRING,  0,    "81 40", true,  {"8F B0 A1",          2,   "81 40",     1,      err_no_kept, 0, char_len_kept}},
  {SP_SUB_STRING,  0,    "81 40", true,  {"8F B0 A1",          1,   "",          failed, CV_E2BIG,    3, char_len_kept}},
  {SP_SUB_STRING,  0,    "2A",    false, {"F5 A1",             1,   "2A",        1,      err_no_kept, 0, 2}},
  {SP_SUB_STRING,  0,    "2A",    true,  {"8F B0 A1",          0,   "",          failed, CV_E2BIG,    3, char_len_kept}},
  {SP_SUB_STRING,  0,    "",      false, {"F5 A1",             0,   "",          1,      err_no_kept, 0, 2}},
  {SP_SUB_STRING,  0,    "",      true,  {"8F B0 A1",          0,   "",          1,      err_no_kept, 0, char_len_kept}},
  {SP_SUB_STRING,  0,    "",      false, {"41",                1,   "23",        1,      err_no_kept, 0, 1}},
  {0,              0,    "81 40", false, {"41 F5 A1",          2,   "3F 3F",     2,      err_no_kept, 0, 2}},
  {6,              0,    "81 40", true,  {"8F B0 A1",          1,   "3F",        1,      err_no_kept, 0, char_len_kept}},
  {7,              0,    "81 40", false, {"41 F5 A1",          2,   "3F 3F",     2,      err_no_kept, 0, 2}},
  {SP_SUB_BYTE,    3,    "",      false, {"41 F5 A1",          2,   "23 23",     2,      err_no_kept, 0, 2}},
  {SP_SUB_CHAR,    3,    "",      false, {"F5 A1",             1,   "3F",        1,      err_no_kept, 0, 2}},
  {SP_SUB_BYTE,    3,    "",      true,  {"8F B0 A1",          1,   "23",        1,      err_no_kept, 0, char_len_kept}},
};
// clang-format on

TEST(extended_euc_source, every_policy) {
  for (const euc_converter& c : converters) {
    test_desc d{source::euc};
    d.sb_table[0x41] = 0xFF;
    d.udc.udc_mode = 1;  // rows 85 and 86 to the policy in vukeujsj; no other member reads it
    for (const policy_case& p : policy_cases) {
      if (p.ss3 && c.from == euc_source::so) continue;
      SCOPED_TRACE(::testing::Message() << c.name << " policy " << p.policy << " kind "
                                        << int{p.byte_kind} << " string \"" << p.string << "\"");
      d.option.subst_policy = p.policy;
      d.option.subst_byte = '#';
      d.option.subst_byte_kind = p.byte_kind;
      const bytes_t s = hex(p.string);
      for (std::size_t i = 0; i < 3; ++i) d.option.subst_string[i] = i < s.size() ? s[i] : 0;
      check_row(c.f, d, p.row);
    }
  }
}

// udc_flag 1 with table_mode 2 sends the area to the policy; any other pair leaves it to the
// transform. Rules ahead of the area keep their results (vukeujsj's row FE, vukesosh's leads
// below F5), and a table entry still decides an area character.
TEST(extended_euc_source, diversion) {
  struct setting {
    std::uint8_t udc_flag, table_mode;
    bool diverted;
  };
  constexpr setting settings[] = {{1, 2, true}, {1, 1, false}, {0, 2, false}, {2, 2, false}};
  for (const euc_converter& c : converters) {
    const auto table = build_table(source_family::euc, {entry(c.in_table, UT_DOUBLE, "E0 40")});
    for (const setting& s : settings) {
      SCOPED_TRACE(::testing::Message() << c.name << " udc_flag " << int{s.udc_flag}
                                        << " table_mode " << int{s.table_mode});
      test_desc d{source::euc};
      d.set_udc_area(c.area_first, c.area_last);
      d.set_bases(c.euc_base, c.sjis_base);
      d.cs.udc_flag = s.udc_flag;
      d.cs.table_mode = s.table_mode;
      d.option.user_table = table->get();
      d.option.user_table_sel = 1;
      for (const area_char& a : c.chars) {
        SCOPED_TRACE(a.in);
        const std::uint32_t n = static_cast<std::uint32_t>(hex(a.in).size());
        // A diverted SS3 character leaves char_len; a transformed one stores 2 before its room
        // test.
        const std::int32_t diverted_char_len = n == 3 ? char_len_kept : 2;
        if (s.diverted && a.divertible) {
          check_row(c.f, d, {a.in, 1, "3F", 1, err_no_kept, 0, diverted_char_len});
        } else {
          check_row(c.f, d, {a.in, 2, a.off, 0, err_no_kept, 0, 2});
          check_row(c.f, d, {a.in, 1, "", failed, CV_E2BIG, n, 2});
        }
      }
      check_row(c.f, d, {c.in_table, 2, "E0 40", 0, err_no_kept, 0, char_len_kept});
    }
  }
}

// vukeujms: the three-byte pair list comes before the area, so a listed row converts even when
// it is diverted; it stores char_len 2 only once its room test has passed, where the area
// transform stores it before.
TEST(extended_euc_source, vukeujms_three_byte_list_before_the_diversion) {
  const ext_entry three[] = {{0xF5, 0xA3, 0xE0, 0x41}};
  const ext_list_entries lists[] = {{layout::uj_ms_from_three_byte, three}};
  auto block = build_ext_block(ext_pair::uj_ms, lists);
  ASSERT_EQ(block.error, "");
  test_desc d{source::euc};
  d.set_ext_table(block.block);
  d.set_udc_area(0xF5, 0xFE);
  d.set_bases(0x18, 0);
  d.cs.udc_flag = 1;
  d.cs.table_mode = 2;
  // clang-format off
  const case_row diverted[] = {
    {"8F F5 A3",    2, "E0 41", 0,      err_no_kept, 0, 2},
    {"8F F5 A3",    1, "",      failed, CV_E2BIG,    3, char_len_kept},
    {"8F F5 A1",    1, "3F",    1,      err_no_kept, 0, char_len_kept},
  };
  const case_row transformed[] = {
    {"8F F5 A3",    1, "",      failed, CV_E2BIG,    3, char_len_kept},
    {"8F F5 A1",    1, "",      failed, CV_E2BIG,    3, 2},
  };
  // clang-format on
  check_rows(vukeujms, d, diverted);
  d.cs.table_mode = 1;
  check_rows(vukeujms, d, transformed);
}

// char_len: 2 for a double-byte character once the table has missed; for an SS3 character only
// when a transform takes it (vukeujsj's row FE here), never when it goes to the policy.
// clang-format off
constexpr case_row char_len_rows[] = {
  {"B0",          2, "",      failed, CV_EINVAL,   1, char_len_kept},
  {"B0 A0",       2, "",      failed, CV_EILSEQ,   2, char_len_kept},
  {"B0 A1",       1, "",      failed, CV_E2BIG,    2, 2},
  {"F5 A1",       1, "3F",    1,      err_no_kept, 0, 2},
  {"8E B1",       1, "B1",    0,      err_no_kept, 0, 1},
  {"8E E0",       1, "",      failed, CV_EILSEQ,   2, char_len_kept},
  {"8E",          1, "",      failed, CV_EINVAL,   1, char_len_kept},
};
constexpr case_row char_len_rows_ss3[] = {
  {"8F A1",       2, "",      failed, CV_EINVAL,   2, char_len_kept},
  {"8F A0 A1",    2, "",      failed, CV_EILSEQ,   3, char_len_kept},
  {"8F B0 A1",    1, "3F",    1,      err_no_kept, 0, char_len_kept},
  {"41 8F B0 A1", 2, "41 3F", 1,      err_no_kept, 0, 1},
};
// clang-format on

TEST(extended_euc_source, char_len) {
  for (const euc_converter& c : converters) {
    SCOPED_TRACE(c.name);
    test_desc d{source::euc};
    d.udc.udc_mode = 1;
    check_rows(c.f, d, char_len_rows);
    if (c.from != euc_source::so) check_rows(c.f, d, char_len_rows_ss3);
  }
  test_desc d{source::euc};
  check_row(vukeujsj, d, {"8F FE A1", 1, "", failed, CV_E2BIG, 3, 2});
}

// The extension lists sit behind the table and hand their substitutes to the policy.
TEST(extended_euc_source, lists_behind_the_table) {
  const auto table = build_table(source_family::euc, {entry("A9 A2", UT_DOUBLE, "C0 C1"),
                                                      entry("B0 A1", UT_DOUBLE, "C2 C3"),
                                                      entry("F5 A1", UT_DOUBLE, "C4 C5")});
  const auto with_table = [&](test_desc& d) {
    d.option.user_table = table->get();
    d.option.user_table_sel = 1;
  };
  {
    // vukeujms: pair list, then the substitution list, then rows 9-15 and 85-94.
    const ext_entry two[] = {{0xA9, 0xA1, 0x84, 0x40}, {0xA9, 0xA2, 0x84, 0x41}};
    const ext_entry subst[] = {{0xB0, 0xA1}};
    const ext_list_entries lists[] = {{layout::uj_ms_from_two_byte, two},
                                      {layout::uj_ms_substituted, subst}};
    auto block = build_ext_block(ext_pair::uj_ms, lists);
    ASSERT_EQ(block.error, "");
    test_desc d{source::euc};
    d.set_ext_table(block.block);
    d.option.subst_policy = SP_SUB_STRING;
    d.option.subst_string[0] = 0x81;
    d.option.subst_string[1] = 0x45;
    // clang-format off
    const case_row rows[] = {
      {"A9 A1 A9 A2 B0 A1 A9 A3", 8, "84 40 84 41 81 45 81 45", 2, err_no_kept, 0, 2},
      {"A9 A1",                   1, "",                        failed, CV_E2BIG, 2, 2},
    };
    // clang-format on
    check_rows(vukeujms, d, rows);
    d.option.subst_policy = SP_SUB_BYTE;
    d.option.subst_byte = '#';
    check_row(vukeujms, d, {"B0 A1", 1, "23", 1, err_no_kept, 0, 2});
    with_table(d);
    check_row(vukeujms, d, {"A9 A2 B0 A1", 4, "C0 C1 C2 C3", 0, err_no_kept, 0, char_len_kept});
  }
  {
    // vukesosj: a listed character is skipped and counted, unless the table holds it.
    const ext_entry subst[] = {{0xB0, 0xA1}, {0xB0, 0xA2}};
    const ext_list_entries lists[] = {{layout::sj_so_substituted, subst}};
    auto block = build_ext_block(ext_pair::so_sj, lists);
    ASSERT_EQ(block.error, "");
    test_desc d{source::euc};
    d.set_ext_table(block.block);
    d.option.subst_policy = SP_SKIP;
    check_row(vukesosj, d, {"B0 A1 B0 A2 B0 A3", 2, "88 A1", 2, err_no_kept, 0, 2});
    with_table(d);
    check_row(vukesosj, d, {"B0 A1 B0 A2", 2, "C2 C3", 1, err_no_kept, 0, 2});
  }
  {
    // vukeuhms: rows 85-94 outside the area go to the policy before the lists are searched.
    const ext_entry two[] = {{0xF5, 0xA1, 0x84, 0x40}, {0xA9, 0xA1, 0x84, 0x41}};
    const ext_list_entries lists[] = {{layout::uh_ms_mapped, two}};
    auto block = build_ext_block(ext_pair::uh_ms, lists);
    ASSERT_EQ(block.error, "");
    test_desc d{source::euc};
    d.set_ext_table(block.block);
    check_row(vukeuhms, d, {"F5 A1 A9 A1 A9 A2", 4, "3F 84 41 3F", 2, err_no_kept, 0, 2});
    with_table(d);
    check_row(vukeuhms, d, {"F5 A1", 2, "C4 C5", 0, err_no_kept, 0, char_len_kept});
  }
  {
    // vukeujsj: a table entry decides a row-85 character under udc_mode 1.
    test_desc d{source::euc};
    d.udc.udc_mode = 1;
    check_row(vukeujsj, d, {"F5 A1 F5 A2", 2, "3F 3F", 2, err_no_kept, 0, 2});
    with_table(d);
    check_row(vukeujsj, d, {"F5 A1 F5 A2", 3, "C4 C5 3F", 1, err_no_kept, 0, 2});
  }
}

}  // namespace
