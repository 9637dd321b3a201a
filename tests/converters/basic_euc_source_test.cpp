// The basic converters from the EUC family other than uj -> sj, by what separates each member
// from its siblings: what each source makes of an SS3 character, which rows are substituted,
// where the user-defined area is tested in the rule order, and the extension lists of uj -> ms,
// uh -> ms and so -> sj.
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

struct member {
  const char* name;
  vuk_converter f;
  unsigned bit;
  bool to_ms;  // rows 9 to 15 are substituted
};

// clang-format off
enum : unsigned { ujsh = 1, ujms = 2, uhsj = 4, uhms = 8, sosj = 16, sosh = 32, soms = 64,
                  all = 127, from_uj = ujsh | ujms, from_uh = uhsj | uhms,
                  from_so = sosj | sosh | soms };
constexpr member m_ujsh{"vukbujsh", vukbujsh, ujsh, false};
constexpr member m_ujms{"vukbujms", vukbujms, ujms, true};
constexpr member m_uhsj{"vukbuhsj", vukbuhsj, uhsj, false};
constexpr member m_uhms{"vukbuhms", vukbuhms, uhms, true};
constexpr member m_sosj{"vukbsosj", vukbsosj, sosj, false};
constexpr member m_sosh{"vukbsosh", vukbsosh, sosh, false};
constexpr member m_soms{"vukbsoms", vukbsoms, soms, true};
// clang-format on
constexpr member members[] = {m_ujsh, m_ujms, m_uhsj, m_uhms, m_sosj, m_sosh, m_soms};

// A character written as the one subst_char byte: in this direction char_len stays 2.
case_row substituted(const char* in) { return {in, 1, "3F", 1, err_no_kept, 0, 2}; }

TEST(basic_euc_source, substitute_needs_room_before_it_is_counted) {
  for (const member& m : members) {
    test_desc d{source::euc};
    const case_row rows[] = {
        {"A4 A2|F5 A1", 2, "82 A0", failed, CV_E2BIG, 2, 2, 0},
        {"F5 A1", 0, "", failed, CV_E2BIG, 2, 2, 0},
        substituted("F5 A1"),
        {"F5 A1 FE FE", 2, "3F 3F", 2, err_no_kept, 0, 2},
    };
    check_member_rows(m, d, rows);
  }
}

TEST(basic_euc_source, double_byte_rows) {
  // udc_mode is read by none of these members: rows 85 and 86 behave alike under 0 and 1.
  for (const std::uint32_t udc_mode : {0u, 1u}) {
    for (const member& m : members) {
      test_desc d{source::euc};
      d.udc.udc_mode = udc_mode;
      SCOPED_TRACE(::testing::Message() << "udc_mode " << udc_mode);
      const case_row rows[] = {
          converts("A4 A2", "82 A0"),
          converts("A8 FE", "84 FC"),
          converts("B0 A1", "88 9F"),
          converts("DE FE", "9F FC"),
          converts("DF A1", "E0 40"),
          converts("F4 FE", "EA FC"),
          // Rows 9 to 15, which ms holds elsewhere.
          m.to_ms ? substituted("A9 A1") : converts("A9 A1", "85 40"),
          m.to_ms ? substituted("AF FE") : converts("AF FE", "88 9E"),
          // Rows 85 to 94 outside the area.
          substituted("F5 A1"),
          substituted("F6 A1"),
          substituted("FE FE"),
      };
      check_member_rows(m, d, rows);
    }
  }
}

TEST(basic_so_source, ss3_byte_is_invalid_whatever_follows) {
  for (const member& m : {m_sosj, m_sosh, m_soms}) {
    test_desc d{source::euc};
    d.set_udc_area(0xA1, 0xFE);
    const case_row rows[] = {
        {"8F A1 A1", 3, "", failed, CV_EILSEQ, 1, char_len_kept},
        {"8F FE FE", 3, "", failed, CV_EILSEQ, 1, char_len_kept},
        {"8F", 3, "", failed, CV_EILSEQ, 1, char_len_kept},  // a lone 8F: no EINVAL
        {"8F A0", 0, "", failed, CV_EILSEQ, 1, char_len_kept},
        {"41|8F A1", 2, "41", failed, CV_EILSEQ, 1, 1},
    };
    check_member_rows(m, d, rows);
  }
}

TEST(basic_uh_source, ss3_character_is_checked_then_substituted) {
  for (const member& m : {m_uhsj, m_uhms}) {
    for (const bool with_area : {false, true}) {
      test_desc d{source::euc};
      // Neither the area nor any row rule is consulted for an SS3 character.
      if (with_area) d.set_udc_area(0xA1, 0xFE);
      SCOPED_TRACE(with_area ? "area A1-FE" : "no area");
      const case_row rows[] = {
          substituted("8F A1 A1"),
          substituted("8F FE FE"),
          substituted("8F F5 A1"),
          {"8F A1 A1 8F B0 A1 41", 3, "3F 3F 41", 2, err_no_kept, 0, 1},
          // The input-count and validity stops come first, even with no room at all.
          {"8F", 0, "", failed, CV_EINVAL, 1, 2},
          {"8F A1", 0, "", failed, CV_EINVAL, 2, 2},
          {"8F A0", 0, "", failed, CV_EINVAL, 2, 2},
          {"8F A0 A1", 0, "", failed, CV_EILSEQ, 3, 2},
          {"8F A1 FF", 0, "", failed, CV_EILSEQ, 3, 2},
          {"8F A1 A1", 0, "", failed, CV_E2BIG, 3, 2, 0},
          {"41|8F A1 A1", 1, "41", failed, CV_E2BIG, 3, 2, 0},
      };
      check_member_rows(m, d, rows);
    }
  }
}

TEST(basic_uj_source, ss3_character_converts_only_in_the_area) {
  for (const member& m : {m_ujsh, m_ujms}) {
    test_desc d{source::euc};
    {
      SCOPED_TRACE("no area");
      const case_row rows[] = {
          substituted("8F A1 A1"),
          // Row 0xFE has no rule of its own here.
          substituted("8F FE A1"),
          substituted("8F FE FE"),
          {"8F A0 A1", 1, "", failed, CV_EILSEQ, 3, 2},
          {"8F A1", 1, "", failed, CV_EINVAL, 2, 2},
          {"8F A1 A1", 0, "", failed, CV_E2BIG, 3, 2, 0},
      };
      check_member_rows(m, d, rows);
    }
    {
      SCOPED_TRACE("area F5-FE, Shift-JIS base 14 below the EUC base");
      d.set_udc_area(0xF5, 0xFE);
      d.set_bases(14, 0);
      const case_row rows[] = {
          converts("8F F5 A1", "F5 40"),
          converts("8F F5 A2", "F5 41"),
          converts("8F FD FE", "F9 9E"),
          converts("8F FE A1", "F9 9F"),
          substituted("8F F4 FE"),
          // Two-byte characters are never tested against the area.
          converts("F4 FE", "EA FC"),
          substituted("F5 A1"),
          {"8F F5 A1", 1, "", failed, CV_E2BIG, 3, 2, 0},
      };
      check_member_rows(m, d, rows);
    }
    {
      SCOPED_TRACE("area F5-FE, equal bases");
      d.set_bases(0, 0);
      // The lead wraps: row 0xFE cell 0xFE lands on lead 0x00.
      const case_row rows[] = {converts("8F F5 A1", "FC 40"), converts("8F FE FE", "00 FC")};
      check_member_rows(m, d, rows);
    }
    {
      SCOPED_TRACE("area A1-FE");
      d.set_udc_area(0xA1, 0xFE);
      const case_row rows[] = {converts("A4 A2", "82 A0"), converts("B0 A1", "88 9F")};
      check_member_rows(m, d, rows);
    }
  }
}

// The user-defined area of the two-byte sources. `out` null: substituted.
struct area_case {
  unsigned members;
  std::uint8_t first, last;
  std::int32_t sjis_base, euc_base;
  const char* in;
  const char* out;
};

// clang-format off
constexpr area_case area_cases[] = {
    {from_so, 0xF5, 0xFE, 0, 0, "F5 A1", "F0 40"},
    {from_so, 0xF5, 0xFE, 0, 0, "F6 A1", "F0 9F"},
    {from_so, 0xF5, 0xFE, 0, 0, "FE FE", "F4 FC"},
    {from_uh, 0xF5, 0xFE, 2, 0, "F5 A1", "F0 40"},
    {from_uh, 0xF5, 0xFE, 2, 0, "F6 A1", "F0 9F"},
    {from_uh, 0xF5, 0xFE, 2, 0, "FE FE", "F4 FC"},
    // The parity is that of the shifted row: a difference of 1 takes F5 to the even branch.
    {from_so, 0xF5, 0xFE, 1, 0, "F5 A1", "F0 9F"},
    {from_so, 0xF5, 0xFE, 1, 0, "F6 A1", "F1 40"},
    // Only the low bytes of the bases shift.
    {from_so, 0xF5, 0xFE, 0x201, 0x100, "F5 A1", "F0 9F"},
    {from_so | from_uh, 0xF5, 0xF8, 0, 0, "F9 A1", nullptr},
    {from_so, 0xF5, 0xF8, 0, 0, "F8 FE", "F1 FC"},
    {from_uh, 0xF5, 0xF8, 2, 0, "F8 FE", "F1 FC"},
    // One lead.
    {from_so, 0xF5, 0xF5, 0, 0, "F5 FE", "F0 9E"},
    {from_so | from_uh, 0xF5, 0xF5, 0, 0, "F6 A1", nullptr},
    // Leads below 0xF5 inside the area: the area rule first, except in so -> sh, which tests
    // the row first.
    {sosj | soms, 0xF0, 0xFE, 0, 0, "F0 A1", "ED 9F"},
    {sosh, 0xF0, 0xFE, 0, 0, "F0 A1", "E8 9F"},
    {from_uh, 0xF0, 0xFE, 0, 0, "F0 A1", "EC 9F"},
    {from_uh, 0xB0, 0xB0, 0, 0, "B0 A1", "CC 9F"},
    // The area also comes before the rows 9 to 15 of the ms targets.
    {soms, 0xA9, 0xA9, 0, 0, "A9 A1", "CA 40"},
    {uhms, 0xA9, 0xA9, 0, 0, "A9 A1", "C9 40"},
    {sosh, 0xA9, 0xA9, 0, 0, "A9 A1", "85 40"},
    // Wrapping: nothing checks the lead the arithmetic gives.
    {sosj | soms, 0xA1, 0xA1, 0, 0, "A1 A1", "C6 40"},
    {from_uh, 0xA1, 0xA1, 0, 0, "A1 A1", "C5 40"},
    {from_so, 0xF5, 0xFE, 0x20, 0, "F5 A1", "00 40"},
};
// clang-format on

TEST(basic_euc_source, user_defined_area_of_two_byte_sources) {
  for (const area_case& c : area_cases) {
    for (const member& m : members) {
      if ((c.members & m.bit) == 0) continue;
      test_desc d{source::euc};
      d.set_udc_area(c.first, c.last);
      d.set_bases(c.euc_base, c.sjis_base);
      SCOPED_TRACE(::testing::Message()
                   << "area " << std::hex << int{c.first} << "-" << int{c.last} << std::dec
                   << ", S " << c.sjis_base << ", E " << c.euc_base);
      const case_row row = c.out == nullptr ? substituted(c.in) : converts(c.in, c.out);
      check_member_rows(m, d, {&row, 1});
    }
  }
}

TEST(basic_euc_source, user_defined_character_needs_two_bytes_of_room) {
  for (const member& m : {m_uhsj, m_uhms, m_sosj, m_sosh, m_soms}) {
    test_desc d{source::euc};
    d.set_udc_area(0xF5, 0xFE);
    const case_row rows[] = {{"41|F5 A1", 2, "41", failed, CV_E2BIG, 2, 2, 0}};
    check_member_rows(m, d, rows);
  }
}

TEST(basic_uj_source, lists_of_uj_to_ms) {
  const ext_entry two_byte[] = {{0xA9, 0xA1, 0x87, 0x40},
                                {0xF5, 0xA1, 0xF0, 0x40},
                                {0xB0, 0xA2, 0xFA, 0x40},
                                {0xA9, 0xA3, 0x87, 0x42}};
  const ext_entry substituted_list[] = {{0xB0, 0xA1}, {0xB0, 0xA2}, {0xA4, 0xA2}};
  const ext_entry three_byte[] = {
      {0xA2, 0xAF, 0xFA, 0x55}, {0xF5, 0xA1, 0xF0, 0x41}, {0xA2, 0xB0, 0xFA, 0x56}};
  const bytes_t b = block(ext_pair::uj_ms, {{layout::uj_ms_from_two_byte, two_byte},
                                            {layout::uj_ms_substituted, substituted_list},
                                            {layout::uj_ms_from_three_byte, three_byte}});

  test_desc d{source::euc};
  d.set_ext_table(b);
  const case_row rows[] = {
      // The two-byte pair list comes before the substitution list and the row tests.
      converts("A9 A1", "87 40"),
      converts("A9 A3", "87 42"),
      substituted("A9 A2"),
      converts("F5 A1", "F0 40"),
      substituted("F5 A2"),
      converts("B0 A2", "FA 40"),  // in both lists
      substituted("B0 A1"),        // listed, although the arithmetic converts it
      substituted("A4 A2"),
      converts("A4 A3", "82 A1"),
      converts("B0 A3", "88 A1"),
      {"A9 A1", 1, "", failed, CV_E2BIG, 2, 2, 0},
      {"41|A9 A1", 2, "41", failed, CV_E2BIG, 2, 2, 0},
      // The three-byte pair list, keyed by row and cell; SS3 misses outside the area substitute.
      converts("8F A2 AF", "FA 55"),
      converts("8F A2 B0", "FA 56"),
      substituted("8F A2 B1"),
      substituted("8F A9 A1"),  // the two-byte list's key does not reach SS3 characters
      {"8F A2 AF", 1, "", failed, CV_E2BIG, 3, 2, 0},
  };
  check_member_rows(m_ujms, d, rows);

  // The three-byte list comes before the area.
  d.set_udc_area(0xF5, 0xFE);
  d.set_bases(14, 0);
  const case_row area_rows[] = {converts("8F F5 A1", "F0 41"), converts("8F F5 A2", "F5 41")};
  check_member_rows(m_ujms, d, area_rows);

  // uj -> sh reads no block.
  test_desc sh{source::euc};
  sh.set_ext_table(b);
  const case_row sh_rows[] = {converts("A9 A1", "85 40"), converts("B0 A1", "88 9F"),
                              substituted("8F A2 AF")};
  check_member_rows(m_ujsh, sh, sh_rows);
}

TEST(basic_uh_source, lists_of_uh_to_ms) {
  const ext_entry pairs[] = {{0xA9, 0xA1, 0x87, 0x40},
                             {0xF5, 0xA1, 0xF0, 0x40},
                             {0xB0, 0xA2, 0xFA, 0x40},
                             {0xB0, 0xB1, 0xFA, 0x41},
                             {0xA1, 0xA1, 0x81, 0x41}};
  const ext_entry substituted_list[] = {{0xB0, 0xA1}, {0xB0, 0xA2}, {0xF0, 0xA1}};
  const bytes_t b = block(ext_pair::uh_ms, {{layout::uh_ms_mapped, pairs},
                                            {layout::uh_ms_substituted, substituted_list}});

  test_desc d{source::euc};
  d.set_ext_table(b);
  const case_row rows[] = {
      converts("A9 A1", "87 40"),
      substituted("A9 A2"),
      converts("B0 A2", "FA 40"),  // in both lists: the pair list first
      converts("B0 B1", "FA 41"),
      substituted("B0 A1"),
      substituted("F0 A1"),
      converts("B0 A3", "88 A1"),
      converts("A1 A1", "81 41"),
      substituted("F5 A1"),     // rows 85 to 94 are tested before the lists
      substituted("8F A1 A1"),  // SS3 characters never reach a list
      {"A9 A1", 1, "", failed, CV_E2BIG, 2, 2, 0},
  };
  check_member_rows(m_uhms, d, rows);

  // The area is tested before the lists.
  d.set_udc_area(0xF0, 0xF5);
  d.set_bases(0, 2);
  const case_row area_rows[] = {converts("F5 A1", "F0 40"), converts("F0 A1", "ED 9F")};
  check_member_rows(m_uhms, d, area_rows);

  // uh -> sj reads no block.
  test_desc sj{source::euc};
  sj.set_ext_table(b);
  const case_row sj_rows[] = {converts("A9 A1", "85 40"), converts("B0 A1", "88 9F")};
  check_member_rows(m_uhsj, sj, sj_rows);
}

TEST(basic_so_source, substitution_list_of_so_to_sj) {
  const ext_entry listed[] = {{0xA4, 0xA2}, {0xF0, 0xA1}, {0xA4, 0xA5}, {0xF5, 0xA1}};
  const bytes_t b = block(ext_pair::so_sj, {{layout::sj_so_substituted, listed}});

  test_desc d{source::euc};
  d.set_ext_table(b);
  const case_row rows[] = {
      substituted("A4 A2"),
      converts("A4 A3", "82 A1"),
      substituted("A4 A5"),
      substituted("F0 A1"),
      converts("F0 A2", "E8 A0"),
      converts("A5 A2", "83 41"),
      {"A4 A2", 0, "", failed, CV_E2BIG, 2, 2, 0},
  };
  check_member_rows(m_sosj, d, rows);

  // A listed lead inside the area takes the area rule.
  d.set_udc_area(0xF0, 0xFE);
  const case_row area_rows[] = {converts("F0 A1", "ED 9F"), converts("F5 A1", "F0 40")};
  check_member_rows(m_sosj, d, area_rows);

  // so -> sh and so -> ms read no block.
  for (const member& m : {m_sosh, m_soms}) {
    test_desc other{source::euc};
    other.set_ext_table(b);
    const case_row other_rows[] = {converts("A4 A2", "82 A0"), converts("F0 A1", "E8 9F")};
    check_member_rows(m, other, other_rows);
  }
}

}  // namespace
}  // namespace vuk::test
