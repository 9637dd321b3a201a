// The basic converters from the Shift-JIS family other than sj -> uj, by what separates each
// member from its siblings: where a substitute is counted and the char_len it leaves, the leads
// substituted outside the user-defined area, the ms vendor rows, the extension lists, the forms
// of the user-defined area and each member's edge test.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "frame/ext_map_builder.h"
#include "tests/converters/basic_support.h"
#include "tests/support/vuk_test.h"

namespace vuk::test {
namespace {

using frame::ext_entry;
using frame::ext_list_entries;
using frame::ext_pair;
namespace layout = frame::ext_layout;

enum target { to_so, to_uh, to_uj };

// What the tables below need to know of a member, as its rules state it.
struct member {
  const char* name;
  vuk_converter f;
  unsigned bit;
  target to;
  bool counted_before_room;  // a double-byte substitute is counted before its room test
  std::int32_t char_len_after_subst;
};

// clang-format off
enum : unsigned { sjso = 1, sjuh = 2, msso = 4, msuh = 8, msuj = 16, shso = 32, shuj = 64,
                  sjuj = 128, none = 0, all = 127 };
constexpr member m_sjso{"vukbsjso", vukbsjso, sjso, to_so, false, 2};
constexpr member m_sjuh{"vukbsjuh", vukbsjuh, sjuh, to_uh, false, 2};
constexpr member m_msso{"vukbmsso", vukbmsso, msso, to_so, false, 2};
constexpr member m_msuh{"vukbmsuh", vukbmsuh, msuh, to_uh, true,  1};
constexpr member m_msuj{"vukbmsuj", vukbmsuj, msuj, to_uj, true,  1};
constexpr member m_shso{"vukbshso", vukbshso, shso, to_so, false, 2};
constexpr member m_shuj{"vukbshuj", vukbshuj, shuj, to_uj, true,  1};
constexpr member m_sjuj{"vukbsjuj", vukbsjuj, sjuj, to_uj, true,  1};
// clang-format on
constexpr member members[] = {m_sjso, m_sjuh, m_msso, m_msuh, m_msuj, m_shso, m_shuj};
constexpr member ms_members[] = {m_msso, m_msuh, m_msuj};
constexpr member sj_sh_members[] = {m_sjso, m_sjuh, m_shso, m_shuj};

// A double-byte character written as the one subst_char byte.
case_row substituted(const member& m, const char* in) {
  return {in, 1, "3F", 1, err_no_kept, 0, m.char_len_after_subst};
}

TEST(basic_sjis_source, substitute_counted_before_or_after_the_room_test) {
  for (const member& m : members) {
    test_desc d{source::shift_jis};
    const case_row rows[] = {
        // The substitute does not fit: the count stays raised only where it comes first.
        {"41|EB 40", 1, "41", failed, CV_E2BIG, 2, 2, m.counted_before_room ? 1u : 0u},
        {"EB 40", 0, "", failed, CV_E2BIG, 2, 2, m.counted_before_room ? 1u : 0u},
        substituted(m, "EB 40"),
        // A later double-byte conversion sets char_len back to 2.
        {"EB 40 82 A0", 3, "3F A4 A2", 1, err_no_kept, 0, 2},
    };
    check_member_rows(m, d, rows);
  }
}

TEST(basic_sjis_source, leads_from_eb_are_substituted_outside_the_area) {
  // udc_mode is read by none of these: 1 changes nothing at lead 0xEB.
  for (const std::uint32_t udc_mode : {0u, 1u}) {
    for (const member& m : members) {
      test_desc d{source::shift_jis};
      d.udc.udc_mode = udc_mode;
      SCOPED_TRACE(::testing::Message() << "udc_mode " << udc_mode);
      const case_row rows[] = {
          converts("E0 40", "DF A1"),
          converts("EA 9E", "F3 FE"),
          substituted(m, "EB 40"),
          substituted(m, "EF FC"),
          substituted(m, "F0 40"),
          // No member but sj -> uj has the SS3 row 0xFE of lead 0xFC.
          substituted(m, "FC 40"),
          substituted(m, "FC 9E"),
          {"EB 40 EC 40 F5 40 FB FC FC FC", 5, "3F 3F 3F 3F 3F", 5, err_no_kept, 0,
           m.char_len_after_subst},
      };
      check_member_rows(m, d, rows);
    }
  }
}

// No Shift-JIS code set has a lead above 0xFC, but a host's class table could mark one
// BC_DOUBLE: outside the area every Shift-JIS source substitutes it rather than passing it to the
// standard transform, whose bytes for it would be no EUC character.
TEST(basic_sjis_source, class_double_lead_above_fc_is_substituted) {
  const member all_eight[] = {m_sjuj, m_sjso, m_sjuh, m_msso, m_msuh, m_msuj, m_shso, m_shuj};
  for (const bool with_area : {false, true}) {
    for (const member& m : all_eight) {
      test_desc d{source::shift_jis};
      for (unsigned b = 0xFD; b <= 0xFF; ++b) d.src_class[b] = BC_DOUBLE;
      if (with_area) d.set_udc_area(0xF0, 0xF9);
      SCOPED_TRACE(::testing::Message() << (with_area ? "area F0-F9" : "no area"));
      const case_row rows[] = {
          substituted(m, "FD 40"),
          {"FD 40 FE 9F FF FC", 3, "3F 3F 3F", 3, err_no_kept, 0, m.char_len_after_subst},
          {"41|FF 80", 1, "41", failed, CV_E2BIG, 2, 2, m.counted_before_room ? 1u : 0u},
          {"FE 7F", 2, "", failed, CV_EILSEQ, 2, 2},
          {"FD", 2, "", failed, CV_EINVAL, 1, 2},
      };
      check_member_rows(m, d, rows);
    }
  }
}

TEST(basic_ms_source, vendor_rows_are_substituted_and_their_neighbours_convert) {
  for (const member& m : ms_members) {
    test_desc d{source::shift_jis};
    const case_row rows[] = {
        converts("98 C0", "D0 C2"), substituted(m, "98 C1"),    converts("98 C2", "D0 C4"),
        converts("83 FC", "A6 FE"), converts("84 40", "A7 A1"), converts("84 9E", "A7 FE"),
        substituted(m, "84 9F"),    substituted(m, "84 FC"),    substituted(m, "85 40"),
        substituted(m, "86 9F"),    substituted(m, "87 FC"),    substituted(m, "88 40"),
        substituted(m, "88 9E"),    converts("88 9F", "B0 A1"), converts("88 FC", "B0 FE"),
        converts("89 40", "B1 A1"), converts("EA 40", "F3 A1"), converts("EA 9E", "F3 FE"),
        substituted(m, "EA 9F"),    substituted(m, "EA FC"),
    };
    check_member_rows(m, d, rows);
  }
}

TEST(basic_sjis_source, vendor_rows_convert_from_sj_and_sh) {
  for (const member& m : sj_sh_members) {
    test_desc d{source::shift_jis};
    const case_row rows[] = {
        converts("98 C1", "D0 C3"), converts("84 9F", "A8 A1"), converts("87 40", "AD A1"),
        converts("88 40", "AF A1"), converts("EA 9F", "F4 A1"), converts("EA FC", "F4 FE"),
    };
    check_member_rows(m, d, rows);
  }
}

// The forms of the user-defined area; the edge test is left out (both bases even and equal,
// or a shift that no member's test excludes at the inputs used).
struct area_case {
  std::uint8_t first, last;
  std::int32_t sjis_base, euc_base;
  const char* in;
  const char* so;  // the output of a member to so; "" where the row is not for that target
  const char* uh;
  const char* uj;
};

// clang-format off
constexpr area_case area_cases[] = {
    // Empty area (first above last): every lead from 0xEB is substituted (nullptr below).
    {0xFF, 0x00, 0, 0, "F0 40", nullptr, nullptr, nullptr},
    {0xF0, 0xF9, 0, 0, "F0 40", "F5 A1", "F7 A1", "8F DD A1"},
    {0xF0, 0xF9, 0, 0, "F0 9E", "F5 FE", "F7 FE", "8F DD FE"},
    {0xF0, 0xF9, 0, 0, "F0 9F", "F6 A1", "F8 A1", "8F DE A1"},
    {0xF0, 0xF9, 0, 0, "F4 FC", "FE FE", "",      ""},
    // Wrapping: nothing clamps the row byte.
    {0xF0, 0xF9, 0, 0, "F4 40", "FD A1", "FF A1", ""},
    {0xF0, 0xF9, 0, 0, "F5 40", "FF A1", "01 A1", ""},
    {0xF0, 0xF9, 0, 0, "F9 40", "07 A1", "09 A1", ""},
    {0xF0, 0xF9, 0, 0, "F9 9F", "08 A1", "0A A1", ""},
    {0xF0, 0xF9, 0, 0xF6, "F0 40", "EB A1", "", ""},
    {0xF0, 0xF9, 0, 0xF6, "F9 FC", "FE FE", "", ""},
    {0xF0, 0xF9, 0, 0xFE, "F0 40", "",      "F5 A1", ""},
    {0xF0, 0xF9, 0, 0xFE, "F4 FC", "",      "FE FE", ""},
    {0xF0, 0xF9, 0, 0x18, "F0 40", "",      "",      "8F F5 A1"},
    {0xF0, 0xF9, 0, 0x18, "F4 FC", "",      "",      "8F FE FE"},
    {0xF0, 0xF9, 0, 0x18, "F5 40", "",      "",      "8F FF A1"},
    {0xF0, 0xF9, 0, 0x18, "F9 40", "",      "",      "8F 07 A1"},
    {0xF5, 0xFA, 0, 0x0E, "F5 40", "",      "",      "8F F5 A1"},
    {0xF5, 0xFA, 0, 0x0E, "F9 FC", "",      "",      "8F FE FE"},
    // One lead.
    {0xF0, 0xF0, 0, 0, "F0 40", "F5 A1", "F7 A1", "8F DD A1"},
    {0xF0, 0xF0, 0, 0, "F0 FC", "F6 FE", "F8 FE", "8F DE FE"},
    {0xF0, 0xF0, 0, 0, "F1 40", nullptr, nullptr, nullptr},
    {0xF0, 0xF0, 0, 0, "EF 40", nullptr, nullptr, nullptr},
    // The area test comes before the standard transform and before the ms vendor rows.
    {0xE0, 0xE0, 0, 0, "E0 40", "D5 A1", "D7 A1", "8F BD A1"},
    {0x85, 0x85, 0, 0, "85 40", "1F A1", "21 A1", "8F 07 A1"},
    {0xE0, 0xE0, 0, 0, "E1 40", "E1 A1", "E1 A1", "E1 A1"},
};
// clang-format on

TEST(basic_sjis_source, user_defined_area_forms) {
  for (const area_case& c : area_cases) {
    for (const member& m : members) {
      const char* want = c.so == nullptr ? nullptr
                         : m.to == to_so ? c.so
                         : m.to == to_uh ? c.uh
                                         : c.uj;
      if (want != nullptr && *want == '\0') continue;
      test_desc d{source::shift_jis};
      d.set_udc_area(c.first, c.last);
      d.set_bases(c.euc_base, c.sjis_base);
      SCOPED_TRACE(::testing::Message()
                   << "area " << std::hex << int{c.first} << "-" << int{c.last} << std::dec
                   << ", S " << c.sjis_base << ", E " << c.euc_base);
      const case_row row = want == nullptr ? substituted(m, c.in) : converts(c.in, want);
      check_member_rows(m, d, {&row, 1});
    }
  }
}

TEST(basic_sjis_source, user_defined_character_needs_room_for_its_whole_form) {
  for (const member& m : members) {
    test_desc d{source::shift_jis};
    d.set_udc_area(0xF0, 0xF9);
    const std::uint32_t form = m.to == to_uj ? 3 : 2;
    const case_row rows[] = {
        {"F0 40", form - 1, "", failed, CV_E2BIG, 2, 2, 0},
        {"41|F0 40", form, "41", failed, CV_E2BIG, 2, 2, 0},
    };
    check_member_rows(m, d, rows);
  }
}

// The edge test of each member, with the area's ragged half rows. `excluded_by` names the
// members that substitute the character; the others write its form for their target.
struct edge_case {
  std::uint8_t first, last;
  std::int32_t sjis_base, euc_base;
  const char* in;
  const char* so;
  const char* uh;
  const char* uj;
  unsigned excluded_by;
};

// clang-format off
constexpr edge_case edge_cases[] = {
    // S odd: the first half of the first lead is outside, in every member.
    {0xF0, 0xF9, 1, 1, "F0 40", "F5 A1", "F7 A1", "8F DD A1", all},
    {0xF0, 0xF9, 1, 1, "F0 9E", "F5 FE", "F7 FE", "8F DD FE", all},
    {0xF0, 0xF9, 1, 1, "F0 9F", "F6 A1", "F8 A1", "8F DE A1", none},
    {0xF0, 0xF9, -1, -1, "F0 40", "F5 A1", "F7 A1", "8F DD A1", all},
    {0xF0, 0xF9, -1, -1, "F0 9F", "F6 A1", "F8 A1", "8F DE A1", none},
    // D = -1, odd: near enough for the limit 20, not for the sh limit 8.
    {0xF0, 0xF9, 0, 1, "F9 9E", "08 FE", "0A FE", "8F F0 FE", none},
    {0xF0, 0xF9, 0, 1, "F9 9F", "09 A1", "0B A1", "8F F1 A1", sjso | sjuh | msso},
    {0xF0, 0xF9, 0, 1, "F9 FC", "09 FE", "0B FE", "8F F1 FE", sjso | sjuh | msso},
    // D even and -2 + 33 not below 20.
    {0xF0, 0xF9, 0, 2, "F9 9F", "0A A1", "0C A1", "8F F2 A1", none},
    // D = -5: 5 < 8 in sh -> so; 28 is not below 8 in sh -> uj.
    {0xF0, 0xF9, 0, 5, "F9 9F", "0D A1", "0F A1", "8F F5 A1", sjso | sjuh | msso | shso},
    // D = -14, even: 19 < 20 for ms -> uh and ms -> uj; sj -> uh wants odd.
    {0xF0, 0xF9, 0, 14, "F9 9F", "16 A1", "18 A1", "8F FE A1", msuh | msuj},
    // D = -26: 7 < 8 also in sh -> uj.
    {0xF0, 0xF9, 0, 26, "F9 9F", "22 A1", "24 A1", "8F 0A A1", msuh | msuj | shuj},
    // S outside 0-19: the sj members' second condition D + 20 <= 2; the others keep their one.
    {0xF0, 0xF9, 30, 41, "F9 9F", "13 A1", "15 A1", "8F FB A1", msso | shso},
    {0xF0, 0xF9, 30, 49, "F9 9F", "1B A1", "1D A1", "8F 03 A1", sjso | sjuh | msso | shso},
    {0xF0, 0xF9, 19, 30, "F9 9F", "13 A1", "15 A1", "8F FB A1", sjso | sjuh | msso | shso},
    {0xF0, 0xF9, 20, 31, "F9 9F", "13 A1", "15 A1", "8F FB A1", msso | shso},
    {0xF0, 0xF9, 30, 60, "F9 9F", "26 A1", "28 A1", "8F 0E A1", msuh | msuj | shuj},
    // Each limit at its boundary: D + 10 < 8 holds at D = -3; D + 33 < 20 fails at D = -12 and
    // D + 33 < 8 at D = -24; D + 10 < 20 holds at D = 9 and fails at D = 11 (S outside 0-19, so
    // the sj members' second condition decides for them); D + 20 <= 2 fails at D = -17.
    {0xF0, 0xF9, 0, 3, "F9 9F", "0B A1", "0D A1", "8F F3 A1", sjso | sjuh | msso | shso},
    {0xF0, 0xF9, 0, 12, "F9 9F", "14 A1", "16 A1", "8F FC A1", none},
    {0xF0, 0xF9, 0, 24, "F9 9F", "20 A1", "22 A1", "8F 08 A1", msuh | msuj},
    {0xF0, 0xF9, 20, 11, "F9 9F", "FF A1", "01 A1", "8F E7 A1", msso},
    {0xF0, 0xF9, 20, 9, "F9 9F", "FD A1", "FF A1", "8F E5 A1", none},
    {0xF0, 0xF9, 30, 47, "F9 9F", "19 A1", "1B A1", "8F 01 A1", msso | shso},
    // The test reads the bases whole, the transform their low bytes: S = 0x100 shifts like S = 0
    // but makes D far from every limit.
    {0xF0, 0xF9, 0x100, 1, "F9 9F", "09 A1", "0B A1", "8F F1 A1", none},
    {0xF0, 0xF9, 0x100, 26, "F9 9F", "22 A1", "24 A1", "8F 0A A1", none},
    // One lead: both half-row rules apply to it.
    {0xF0, 0xF0, 1, 2, "F0 40", "F6 A1", "F8 A1", "8F DE A1", all},
    {0xF0, 0xF0, 1, 2, "F0 9F", "F7 A1", "F9 A1", "8F DF A1", sjso | sjuh | msso},
};
// clang-format on

TEST(basic_sjis_source, edge_test_of_each_member) {
  for (const edge_case& c : edge_cases) {
    for (const member& m : members) {
      test_desc d{source::shift_jis};
      d.set_udc_area(c.first, c.last);
      d.set_bases(c.euc_base, c.sjis_base);
      SCOPED_TRACE(::testing::Message()
                   << "area " << std::hex << int{c.first} << "-" << int{c.last} << std::dec
                   << ", S " << c.sjis_base << ", E " << c.euc_base);
      const char* form = m.to == to_so ? c.so : m.to == to_uh ? c.uh : c.uj;
      const case_row row =
          (c.excluded_by & m.bit) != 0 ? substituted(m, c.in) : converts(c.in, form);
      check_member_rows(m, d, {&row, 1});
    }
  }
}

TEST(basic_sj_source, substitution_list_of_sj_to_so) {
  // Entries out of lead order: the builder groups them into runs behind the lead index.
  const ext_entry listed[] = {{0x82, 0xA4}, {0x83, 0x40}, {0x82, 0xA0}, {0xF0, 0x40}};
  const bytes_t b = block(ext_pair::sj_so, {{layout::sj_so_substituted, listed}});

  test_desc d{source::shift_jis};
  d.set_ext_table(b);
  const case_row rows[] = {
      substituted(m_sjso, "82 A0"),
      substituted(m_sjso, "82 A4"),
      converts("82 A2", "A4 A4"),  // the run of 0x82 without this trail
      substituted(m_sjso, "83 40"),
      converts("83 41", "A5 A2"),  // a run of one entry
      converts("84 40", "A7 A1"),  // a lead without entries
      {"82 A2 82 A0 82 A4", 4, "A4 A4 3F 3F", 2, err_no_kept, 0, 2},
      {"82 A0", 0, "", failed, CV_E2BIG, 2, 2, 0},
  };
  check_member_rows(m_sjso, d, rows);

  // A listed lead inside the area takes the area rule; the list is not searched.
  d.set_udc_area(0xF0, 0xF0);
  const case_row in_area = converts("F0 40", "F5 A1");
  check_member_rows(m_sjso, d, {&in_area, 1});

  // sj -> uh reads no block: the same characters convert.
  test_desc uh{source::shift_jis};
  uh.set_ext_table(b);
  const case_row uh_rows[] = {converts("82 A0", "A4 A2"), converts("83 40", "A5 A1")};
  check_member_rows(m_sjuh, uh, uh_rows);
}

TEST(basic_ms_source, pair_lists_of_ms_to_uh) {
  // B gives two EUC bytes, A substitutes; B is searched first.
  const ext_entry list_b[] = {{0x87, 0x40, 0xAD, 0xA1},
                              {0x82, 0xA4, 0xB0, 0xB0},
                              {0x98, 0xC1, 0xD0, 0xC3},
                              {0xF0, 0x40, 0xA1, 0xA1},
                              {0x84, 0x9F, 0xA8, 0xA1}};
  const ext_entry list_a[] = {{0x82, 0xA0}, {0x82, 0xA4}, {0x88, 0x9F}};
  const bytes_t b =
      block(ext_pair::ms_uh, {{layout::ms_uh_mapped, list_b}, {layout::ms_uh_substituted, list_a}});

  test_desc d{source::shift_jis};
  d.set_ext_table(b);
  const case_row rows[] = {
      converts("87 40", "AD A1"),  // a vendor row character listed in B
      converts("98 C1", "D0 C3"),
      converts("84 9F", "A8 A1"),
      substituted(m_msuh, "87 42"),  // its neighbour is not listed
      converts("82 A4", "B0 B0"),    // in both lists: B wins
      substituted(m_msuh, "82 A0"),  // in A: substituted although the arithmetic converts it
      substituted(m_msuh, "88 9F"),
      converts("82 A2", "A4 A4"),
      substituted(m_msuh, "F0 40"),  // leads from 0xEB come before the lists
      {"87 40", 1, "", failed, CV_E2BIG, 2, 2, 0},
      {"41|82 A0", 1, "41", failed, CV_E2BIG, 2, 2, 1},  // counted before its room test
  };
  check_member_rows(m_msuh, d, rows);

  d.set_udc_area(0xF0, 0xF0);
  const case_row in_area = converts("F0 40", "F7 A1");
  check_member_rows(m_msuh, d, {&in_area, 1});
}

TEST(basic_ms_source, pair_lists_of_ms_to_uj) {
  const ext_entry two_byte[] = {{0x87, 0x40, 0xAD, 0xA1}, {0x82, 0xA0, 0xA1, 0xA1}};
  const ext_entry three_byte[] = {{0x86, 0x40, 0xA2, 0xC3},
                                  {0x82, 0xA0, 0xB0, 0xA1},
                                  {0xEA, 0xA0, 0xED, 0xE3},
                                  {0x86, 0x41, 0xA2, 0xC4}};
  const bytes_t b = block(ext_pair::ms_uj, {{layout::ms_uj_to_two_byte, two_byte},
                                            {layout::ms_uj_to_three_byte, three_byte}});

  test_desc d{source::shift_jis};
  d.set_ext_table(b);
  const case_row rows[] = {
      converts("87 40", "AD A1"),
      converts("86 40", "8F A2 C3"),
      converts("86 41", "8F A2 C4"),
      converts("EA A0", "8F ED E3"),
      converts("82 A0", "A1 A1"),  // in both lists: the two-byte list wins
      substituted(m_msuj, "86 42"),
      converts("82 A2", "A4 A4"),
      {"86 40", 2, "", failed, CV_E2BIG, 2, 2, 0},
      {"87 40", 1, "", failed, CV_E2BIG, 2, 2, 0},
  };
  check_member_rows(m_msuj, d, rows);

  // ms -> so reads no block.
  test_desc so{source::shift_jis};
  so.set_ext_table(b);
  const case_row so_rows[] = {substituted(m_msso, "87 40"), converts("82 A0", "A4 A2")};
  check_member_rows(m_msso, so, so_rows);
}

}  // namespace
}  // namespace vuk::test
