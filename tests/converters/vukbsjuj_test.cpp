// vukbsjuj, sj -> uj: every path and every stop, as tables; the counts and char_len it leaves;
// resumption; and the round trip of every JIS X 0208 code through vukbujsj.
#include <gtest/gtest.h>

#include "tests/support/vuk_test.h"

namespace {

using namespace vuk::test;

// The area 0xF0-0xF9 with a row shift of 0x18 (S = 0, E = 0x18: D = -24, even, and -24 + 33 is
// below 20, so the second half of 0xF9 is left out).
void area_f0_f9(test_desc& d) {
  d.set_udc_area(0xF0, 0xF9);
  d.set_bases(0x18, 0);
}

// clang-format off
constexpr case_row main_paths[] = {
  // in                          room  out                            result  err_no       err_len char_len subst
  {"41",                          1,   "41",                           0,     err_no_kept, 0, 1},
  {"B1",                          2,   "8E B1",                        0,     err_no_kept, 0, 1},
  {"82 A0",                       2,   "A4 A2",                        0,     err_no_kept, 0, 2},
  {"81 40 81 9E 81 9F 81 FC",     8,   "A1 A1 A1 FE A2 A1 A2 FE",      0,     err_no_kept, 0, 2},
  {"9F FC E0 40 EF FC",           6,   "DE FE DF A1 FE FE",            0,     err_no_kept, 0, 2},
  // Rows 85-94 by the standard transform; udc_mode 0 converts lead 0xEB.
  {"EB 40 EC 40",                 4,   "F5 A1 F7 A1",                  0,     err_no_kept, 0, 2},
  // The first half of 0xFC is the SS3 row 0xFE; its second half is substituted.
  {"FC 40 FC 7E FC 80 FC 9E",    12,   "8F FE A1 8F FE DF 8F FE E0 8F FE FE", 0, err_no_kept, 0, 2},
  {"FC 9F",                       1,   "3F",                           1,     err_no_kept, 0, 1},
  // The area: 0xF0 + 0x18 -> SS3 rows 0xF5, 0xF6; rows past 0xFE wrap.
  {"F0 40 F0 9E F0 9F",           9,   "8F F5 A1 8F F5 FE 8F F6 A1",   0,     err_no_kept, 0, 2},
  {"F9 9E",                       3,   "8F 07 FE",                     0,     err_no_kept, 0, 2},
  // Edge test: the second half of the last lead is out.
  {"F9 9F F9 FC",                 2,   "3F 3F",                        2,     err_no_kept, 0, 1},
  // Leads 0xFA-0xFC outside the area are substituted.
  {"FA 40 FB FC",                 2,   "3F 3F",                        2,     err_no_kept, 0, 1},
  // A converted character after a substituted one sets char_len 2 again.
  {"FA 40 82 A0",                 3,   "3F A4 A2",                     1,     err_no_kept, 0, 2},
  // The road of one call through every kind of character.
  {"41 82 A0 B1 F0 40 FC 9F",     9,   "41 A4 A2 8E B1 8F F5 A1 3F",   1,     err_no_kept, 0, 1},
  // Input ending at a character boundary with no room left is a success.
  {"41 42",                       2,   "41 42",                        0,     err_no_kept, 0, 1},
};
// clang-format on

TEST(vukbsjuj, main_paths) {
  test_desc d{source::shift_jis};
  area_f0_f9(d);
  check_rows(vukbsjuj, d, main_paths);
}

// clang-format off
constexpr case_row stops[] = {
  // in              room  out        result  err_no      err_len char_len       subst
  // Class 0 leaves char_len alone; so does a single byte or kana that does not fit.
  {"80",              1,   "",        failed, CV_EILSEQ,  1,      char_len_kept},
  {"A0",              1,   "",        failed, CV_EILSEQ,  1,      char_len_kept},
  {"FD 40",           2,   "",        failed, CV_EILSEQ,  1,      char_len_kept},
  {"41",              0,   "",        failed, CV_E2BIG,   1,      char_len_kept},
  {"B1",              1,   "",        failed, CV_E2BIG,   1,      char_len_kept},
  // A failing double-byte character leaves char_len 2.
  {"81",              2,   "",        failed, CV_EINVAL,  1,      2},
  {"81 7F",           2,   "",        failed, CV_EILSEQ,  2,      2},
  {"81 FD",           2,   "",        failed, CV_EILSEQ,  2,      2},
  {"81 3F",           2,   "",        failed, CV_EILSEQ,  2,      2},
  {"FC FF",           3,   "",        failed, CV_EILSEQ,  2,      2},
  {"81 40",           1,   "",        failed, CV_E2BIG,   2,      2},
  {"FC 40",           2,   "",        failed, CV_E2BIG,   2,      2},
  {"F0 40",           2,   "",        failed, CV_E2BIG,   2,      2},
  // A substitute is counted before its room test: the count stays raised.
  {"FC 9F",           0,   "",        failed, CV_E2BIG,   2,      2,             1},
  {"F9 9F",           0,   "",        failed, CV_E2BIG,   2,      2,             1},
  // Stops part-way keep what went before, the substitutions counted included.
  {"41 42 | 81",      3,   "41 42",   failed, CV_EINVAL,  1,      2},
  {"41 | 82 A0",      2,   "41",      failed, CV_E2BIG,   2,      2},
  {"41 | 80",         2,   "41",      failed, CV_EILSEQ,  1,      1},
  {"FA 40 | 82 A0",   2,   "3F",      failed, CV_E2BIG,   2,      2,             1},
  {"FA 40 FB 40 | 82 7F", 9, "3F 3F", failed, CV_EILSEQ,  2,      2,             2},
  {"82 A0 | B1",      3,   "A4 A2",   failed, CV_E2BIG,   1,      2},
};
// clang-format on

TEST(vukbsjuj, stops) {
  test_desc d{source::shift_jis};
  area_f0_f9(d);
  check_rows(vukbsjuj, d, stops);
}

TEST(vukbsjuj, udc_mode_1_leaves_lead_eb_out) {
  // clang-format off
  constexpr case_row rows[] = {
    {"EB 40",        1, "3F",          1,      err_no_kept, 0, 1},
    {"EB FC EC 40",  3, "3F F7 A1",    1,      err_no_kept, 0, 2},
    {"EB 40",        0, "",            failed, CV_E2BIG,    2, 2, 1},
  };
  // clang-format on
  test_desc d{source::shift_jis};
  d.udc.udc_mode = 1;
  check_rows(vukbsjuj, d, rows);
  // Any other value converts rows 85 and 86.
  d.udc.udc_mode = 2;
  check_row(vukbsjuj, d, {"EB 40", 2, "F5 A1", 0, err_no_kept, 0, 2});
}

TEST(vukbsjuj, row_fe_comes_before_the_area) {
  // Area 0xF0-0xFC, no shift, no edge exclusion (D = 0): the second half of 0xFC goes to the
  // area, its first half still to row 0xFE.
  test_desc d{source::shift_jis};
  d.set_udc_area(0xF0, 0xFC);
  // clang-format off
  constexpr case_row rows[] = {
    {"FC 40", 3, "8F FE A1", 0, err_no_kept, 0, 2},
    {"FC 9E", 3, "8F FE FE", 0, err_no_kept, 0, 2},
    {"FC 9F", 3, "8F F6 A1", 0, err_no_kept, 0, 2},
    {"F0 40", 3, "8F DD A1", 0, err_no_kept, 0, 2},
  };
  // clang-format on
  check_rows(vukbsjuj, d, rows);
}

TEST(vukbsjuj, area_below_f0_takes_the_area_rule) {
  // A lead of the area below 0xF0 is not handed to the standard transform.
  test_desc d{source::shift_jis};
  d.set_udc_area(0xEB, 0xEC);
  d.set_bases(0x18, 0);
  check_row(vukbsjuj, d, {"EB 40", 3, "8F EB A1", 0, err_no_kept, 0, 2});
  check_row(vukbsjuj, d, {"ED 40", 2, "F9 A1", 0, err_no_kept, 0, 2});
}

TEST(vukbsjuj, area_bounds) {
  test_desc d{source::shift_jis};
  // Area 0xF5-0xF9 with shift 0x0E: F5 40 -> 8F F5 A1; 0xF0 is now outside and substituted.
  d.set_udc_area(0xF5, 0xF9);
  d.set_bases(0x0E, 0);
  check_row(vukbsjuj, d, {"F5 40 F9 9E", 6, "8F F5 A1 8F FD FE", 0, err_no_kept, 0, 2});
  check_row(vukbsjuj, d, {"F0 40 F4 FC", 2, "3F 3F", 2, err_no_kept, 0, 1});
  // First lead above last: nothing is user-defined.
  d.set_udc_area(0xF9, 0xF0);
  check_row(vukbsjuj, d, {"F5 40 F9 40", 2, "3F 3F", 2, err_no_kept, 0, 1});
}

// The converter's own edge-test constants: 33 < 20 for S in 0-19, else 43 <= 2, even D.
TEST(vukbsjuj, edge_test_constants) {
  struct edge_case {
    std::int32_t sjis_base, euc_base;
    bool excluded;
  };
  // clang-format off
  constexpr edge_case cases[] = {
    {0, 20, true}, {0, 12, false}, {0, 14, true}, {0, 21, false},
    {30, 72, true}, {30, 70, false}, {30, 73, false}, {19, 39, true}, {20, 40, false},
    {0x100, 0x114, false}, {-1, 41, true}, {-1, 19, false},
  };
  // clang-format on
  test_desc d{source::shift_jis};
  d.set_udc_area(0xF0, 0xF9);
  for (const edge_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "S=" << c.sjis_base << " E=" << c.euc_base);
    d.set_bases(c.euc_base, c.sjis_base);
    const call_result r = run(vukbsjuj, d, hex("F9 9F"), 3);
    EXPECT_EQ(r.result, c.excluded ? 1u : 0u);
    EXPECT_EQ(r.out.size(), c.excluded ? 1u : 3u) << to_hex(r.out);
  }
  // An odd S takes out the first half of the first lead.
  d.set_bases(0x19, 1);
  check_row(vukbsjuj, d, {"F0 40 F0 9F", 4, "3F 8F F6 A1", 1, err_no_kept, 0, 2});
}

TEST(vukbsjuj, single_bytes_through_sb_table) {
  test_desc d{source::shift_jis};
  d.sb_table[0x40] = 0xFF;  // no mapping: substituted and counted
  d.sb_table[0xB2] = 0xFF;  // kana: written as it stands, never counted
  d.sb_table[0x5C] = 0x7E;  // a mapped byte
  d.src_class[0x42] = BC_SINGLE_X;
  d.sb_table[0x42] = 0xFF;
  d.src_class[0x43] = BC_SINGLE_X;
  // clang-format off
  constexpr case_row rows[] = {
    {"40 5C",  2, "3F 7E",  1, err_no_kept, 0, 1},
    {"B2",     2, "8E FF",  0, err_no_kept, 0, 1},
    {"42 43",  2, "3F 43",  1, err_no_kept, 0, 1},
  };
  // clang-format on
  check_rows(vukbsjuj, d, rows);
  // With subst_char 0xFF the substitute is still counted.
  d.desc.subst_char = 0xFF;
  check_row(vukbsjuj, d, {"40", 1, "FF", 1, err_no_kept, 0, 1});
}

TEST(vukbsjuj, undefined_class_stops_like_class_0) {
  test_desc d{source::shift_jis};
  d.src_class[0x41] = 5;
  d.src_class[0x81] = 0x103;  // only the whole 16-bit value counts
  check_row(vukbsjuj, d, {"42 | 41", 1, "42", failed, CV_EILSEQ, 1, 1});
  check_row(vukbsjuj, d, {"81 40", 2, "", failed, CV_EILSEQ, 1, char_len_kept});
}

TEST(vukbsjuj, later_success_keeps_err_no_and_carries_char_len) {
  test_desc d{source::shift_jis};
  const call_result stop = run(vukbsjuj, d, hex("82"), 2);
  EXPECT_TRUE(stop.failed());
  EXPECT_EQ(stop.err_no, CV_EINVAL);
  EXPECT_EQ(stop.char_len, 2);
  // char_len carries over into the next call, which here touches no character.
  const call_result empty = run(vukbsjuj, d, {}, 0);
  EXPECT_EQ(empty.char_len, 2);
  const call_result ok = run(vukbsjuj, d, hex("41"), 1);
  EXPECT_EQ(ok.result, 0u);
  EXPECT_EQ(ok.err_no, CV_EINVAL) << "a success leaves the old err_no";
  EXPECT_EQ(ok.err_len, 0u);
  EXPECT_EQ(ok.char_len, 1);
  const call_result bad = run(vukbsjuj, d, hex("80"), 1);
  EXPECT_EQ(bad.err_no, CV_EILSEQ);
  EXPECT_EQ(bad.char_len, 1) << "class 0 leaves the char_len of the earlier call";
}

TEST(vukbsjuj, resumes_after_einval_with_the_rest) {
  test_desc d{source::shift_jis};
  const bytes_t input = hex("41 82 A0 B1");
  const split_result s = run_split(vukbsjuj, d, input, 2, 8);
  EXPECT_EQ(s.first.result, failed);
  EXPECT_EQ(s.first.err_no, CV_EINVAL);
  EXPECT_EQ(s.first.consumed, 1u);
  EXPECT_EQ(s.second.result, 0u);
  EXPECT_EQ(s.second.consumed, 3u);
  EXPECT_EQ(to_hex(s.out), "41 A4 A2 8E B1");
}

TEST(vukbsjuj, resumes_after_e2big_with_more_room) {
  test_desc d{source::shift_jis};
  const bytes_t input = hex("FA 40 82 A0");
  const call_result first = run(vukbsjuj, d, input, 2);
  ASSERT_EQ(first.err_no, CV_E2BIG);
  ASSERT_EQ(first.consumed, 2u);
  const call_result second = run(vukbsjuj, d, std::span(input).subspan(first.consumed), 2);
  EXPECT_EQ(second.result, 0u) << "subst_count starts again at 0 for each call";
  EXPECT_EQ(to_hex(second.out), "A4 A2");
}

// Every JIS X 0208 code (leads 0x81-0x9F and 0xE0-0xEF, every valid trail) goes to uj and back
// unchanged, in one call each way.
TEST(vukbsjuj, every_jis_x_0208_code_round_trips_through_vukbujsj) {
  bytes_t sjis;
  for (unsigned lead = 0x81; lead <= 0xEF; ++lead) {
    if (lead >= 0xA0 && lead < 0xE0) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      sjis.push_back(static_cast<std::uint8_t>(lead));
      sjis.push_back(static_cast<std::uint8_t>(trail));
    }
  }
  test_desc there{source::shift_jis};
  test_desc back{source::euc};
  const auto room = static_cast<std::uint32_t>(sjis.size());
  const call_result euc = run(vukbsjuj, there, sjis, room);
  ASSERT_EQ(euc.result, 0u);
  ASSERT_EQ(euc.out.size(), sjis.size());
  const call_result again = run(vukbujsj, back, euc.out, room);
  ASSERT_EQ(again.result, 0u);
  EXPECT_TRUE(again.out == sjis);
}

// The user-defined area and row 0xFE go to SS3 rows and back: leads 0xF0-0xF4 with a shift of
// 0x18 fill rows 0xF5-0xFD and the first half of 0xFE; the second half of 0xF4 (row 0xFE again)
// is left out by the edge test, and lead 0xFC's first half takes row 0xFE.
TEST(vukbsjuj, user_defined_area_round_trips_through_vukbujsj) {
  bytes_t sjis;
  std::size_t left_out = 0;
  for (unsigned lead : {0xF0u, 0xF1u, 0xF2u, 0xF3u, 0xF4u, 0xFCu}) {
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F || (lead == 0xFC && trail > 0x9E)) continue;
      if (lead == 0xF4 && trail >= 0x9F) {
        ++left_out;
        continue;
      }
      sjis.push_back(static_cast<std::uint8_t>(lead));
      sjis.push_back(static_cast<std::uint8_t>(trail));
    }
  }
  test_desc there{source::shift_jis};
  there.set_udc_area(0xF0, 0xF4);
  there.set_bases(0x18, 0);
  test_desc back{source::euc};
  back.set_udc_area(0xF5, 0xFD);
  back.set_bases(0x18, 0);
  const auto room = static_cast<std::uint32_t>(sjis.size() * 3 / 2);
  const call_result euc = run(vukbsjuj, there, sjis, room);
  ASSERT_EQ(euc.result, 0u);
  ASSERT_EQ(euc.out.size(), room) << "three bytes each";
  const call_result again = run(vukbujsj, back, euc.out, room);
  ASSERT_EQ(again.result, 0u);
  EXPECT_TRUE(again.out == sjis);
  EXPECT_EQ(left_out, 94u);
  const call_result out = run(vukbsjuj, there, hex("F4 9F"), 1);
  EXPECT_EQ(out.result, 1u) << "the half row that collides with row 0xFE";
}

}  // namespace
