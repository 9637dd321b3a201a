// vukbujsj, uj -> sj: every path and every stop, as tables; the counts and char_len it leaves;
// resumption after a cut-off character.
#include <gtest/gtest.h>

#include "tests/support/vuk_test.h"

namespace {

using namespace vuk::test;

// SS3 rows 0xF5-0xFE are user-defined, moved back by 0x18 (the bases of the sj -> uj tests).
void area_f5_fe(test_desc& d) {
  d.set_udc_area(0xF5, 0xFE);
  d.set_bases(0x18, 0);
}

// clang-format off
constexpr case_row main_paths[] = {
  // in                             room  out                        result  err_no       err_len char_len
  {"41",                             1,   "41",                       0,     err_no_kept, 0, 1},
  {"8E B1",                          1,   "B1",                       0,     err_no_kept, 0, 1},
  {"A4 A2",                          2,   "82 A0",                    0,     err_no_kept, 0, 2},
  {"A1 A1 A1 FE A2 A1 A2 FE",        8,   "81 40 81 9E 81 9F 81 FC",  0,     err_no_kept, 0, 2},
  {"A1 DF A1 E0 B0 A1",              6,   "81 7E 81 80 88 9F",        0,     err_no_kept, 0, 2},
  {"DE FE DF A1",                    4,   "9F FC E0 40",              0,     err_no_kept, 0, 2},
  // Rows 85-94 come out as leads 0xEB-0xEF; udc_mode 0 converts rows 85 and 86.
  {"F5 A1 F6 FE F7 A1 FE FE",        8,   "EB 40 EB FC EC 40 EF FC",  0,     err_no_kept, 0, 2},
  // SS3 row 0xFE goes to the first half of 0xFC ahead of the area it lies in.
  {"8F FE A1 8F FE DF 8F FE E0 8F FE FE", 8, "FC 40 FC 7E FC 80 FC 9E", 0, err_no_kept, 0, 2},
  // The area, back by 0x18.
  {"8F F5 A1 8F F6 A1 8F FD FE",     6,   "F0 40 F0 9F F4 9E",        0,     err_no_kept, 0, 2},
  // An SS3 row outside the area is substituted: three bytes in, one out, char_len stays 2.
  {"8F B0 A1",                       1,   "3F",                       1,     err_no_kept, 0, 2},
  {"41 8F B0 A1 A4 A2 8F A1 A1",     5,   "41 3F 82 A0 3F",           2,     err_no_kept, 0, 2},
  // Input ending at a character boundary with no room left is a success.
  {"A4 A2",                          2,   "82 A0",                    0,     err_no_kept, 0, 2},
};
// clang-format on

TEST(vukbujsj, main_paths) {
  test_desc d{source::euc};
  area_f5_fe(d);
  check_rows(vukbujsj, d, main_paths);
}

// clang-format off
constexpr case_row stops[] = {
  // in                  room  out       result  err_no      err_len char_len       subst
  // Class 0, and a failing single byte or SS2 character, leave char_len alone.
  {"80",                  1,   "",       failed, CV_EILSEQ,  1,      char_len_kept},
  {"FF",                  1,   "",       failed, CV_EILSEQ,  1,      char_len_kept},
  {"A0 A1",               2,   "",       failed, CV_EILSEQ,  1,      char_len_kept},
  {"41",                  0,   "",       failed, CV_E2BIG,   1,      char_len_kept},
  {"8E",                  1,   "",       failed, CV_EINVAL,  1,      char_len_kept},
  {"8E 41",               1,   "",       failed, CV_EILSEQ,  2,      char_len_kept},
  {"8E A0",               1,   "",       failed, CV_EILSEQ,  2,      char_len_kept},
  {"8E E0",               1,   "",       failed, CV_EILSEQ,  2,      char_len_kept},
  {"8E B1",               0,   "",       failed, CV_E2BIG,   2,      char_len_kept},
  // A double-byte or SS3 character sets char_len 2 before any test.
  {"A4",                  2,   "",       failed, CV_EINVAL,  1,      2},
  {"A4 A0",               2,   "",       failed, CV_EILSEQ,  2,      2},
  {"A4 FF",               2,   "",       failed, CV_EILSEQ,  2,      2},
  {"A4 41",               2,   "",       failed, CV_EILSEQ,  2,      2},
  {"A4 A2",               1,   "",       failed, CV_E2BIG,   2,      2},
  {"8F",                  2,   "",       failed, CV_EINVAL,  1,      2},
  {"8F F5",               2,   "",       failed, CV_EINVAL,  2,      2},
  // Cut off before its bytes are judged: EINVAL although the row is already invalid.
  {"8F A0",               2,   "",       failed, CV_EINVAL,  2,      2},
  {"8F A0 A1",            2,   "",       failed, CV_EILSEQ,  3,      2},
  {"8F F5 FF",            2,   "",       failed, CV_EILSEQ,  3,      2},
  {"8F FF A1",            2,   "",       failed, CV_EILSEQ,  3,      2},
  {"8F F5 A1",            1,   "",       failed, CV_E2BIG,   3,      2},
  {"8F FE A1",            1,   "",       failed, CV_E2BIG,   3,      2},
  // Room comes before the count: a substitute that does not fit is not counted.
  {"8F B0 A1",            0,   "",       failed, CV_E2BIG,   3,      2,             0},
  // Stops part-way keep what went before and the substitutions counted.
  {"41 8F B0 A1 | 80",    4,   "41 3F",  failed, CV_EILSEQ,  1,      2,             1},
  {"A4 A2 | 8E B1",       2,   "82 A0",  failed, CV_E2BIG,   2,      2},
  {"8F B0 A1 | A4 A2",    2,   "3F",     failed, CV_E2BIG,   2,      2,             1},
  {"41 | 8F F5",          3,   "41",     failed, CV_EINVAL,  2,      2},
  {"8E B1 | A4 7F",       3,   "B1",     failed, CV_EILSEQ,  2,      2},
};
// clang-format on

TEST(vukbujsj, stops) {
  test_desc d{source::euc};
  area_f5_fe(d);
  check_rows(vukbujsj, d, stops);
}

TEST(vukbujsj, udc_mode_1_leaves_rows_85_and_86_out) {
  // clang-format off
  constexpr case_row mode_1[] = {
    {"F5 A1",        1, "3F",       1,      err_no_kept, 0, 2},
    {"F6 FE F7 A1",  3, "3F EC 40", 1,      err_no_kept, 0, 2},
    {"F5 A1",        0, "",         failed, CV_E2BIG,    2, 2, 0},
  };
  // clang-format on
  test_desc d{source::euc};
  d.udc.udc_mode = 1;
  check_rows(vukbujsj, d, mode_1);
  // With udc_mode 0 the same character needs two bytes of room.
  d.udc.udc_mode = 0;
  check_row(vukbujsj, d, {"F5 A1", 1, "", failed, CV_E2BIG, 2, 2});
  d.udc.udc_mode = 2;
  check_row(vukbujsj, d, {"F5 A1", 2, "EB 40", 0, err_no_kept, 0, 2});
}

TEST(vukbujsj, area_bounds) {
  test_desc d{source::euc};
  d.set_bases(0x18, 0);
  // Row 0xFE outside the area still goes to lead 0xFC.
  d.set_udc_area(0xF5, 0xFD);
  check_row(vukbujsj, d, {"8F FE A1 8F FD FE", 4, "FC 40 F4 9E", 0, err_no_kept, 0, 2});
  // First above last: no SS3 row is user-defined.
  d.set_udc_area(0xFE, 0xF5);
  check_row(vukbujsj, d, {"8F F5 A1 8F FE A1", 3, "3F FC 40", 1, err_no_kept, 0, 2});
  // Equal base bytes: the area's lead wraps past 0xFF unchecked.
  d.set_udc_area(0xF5, 0xFE);
  d.set_bases(0x100, 0);
  check_row(vukbujsj, d, {"8F F5 A1 8F FD A1", 4, "FC 40 00 40", 0, err_no_kept, 0, 2});
}

TEST(vukbujsj, single_bytes_and_kana_through_sb_table) {
  test_desc d{source::euc};
  d.sb_table[0x40] = 0xFF;  // no mapping: substituted and counted
  d.sb_table[0xB2] = 0xFF;  // the byte after SS2: written as it stands
  d.sb_table[0xB3] = 0x12;
  d.src_class[0x42] = BC_SINGLE_X;
  d.sb_table[0x42] = 0xFF;
  // clang-format off
  constexpr case_row rows[] = {
    {"40 41",        2, "3F 41", 1, err_no_kept, 0, 1},
    {"8E B2 8E B3",  2, "FF 12", 0, err_no_kept, 0, 1},
    {"42",           1, "3F",    1, err_no_kept, 0, 1},
  };
  // clang-format on
  check_rows(vukbujsj, d, rows);
  // The byte after SS2 is judged by the target's classes only.
  d.dst_class[0xB1] = BC_SINGLE;
  check_row(vukbujsj, d, {"8E B1", 1, "", failed, CV_EILSEQ, 2, char_len_kept});
  d.dst_class[0x41] = BC_KANA;
  check_row(vukbujsj, d, {"8E 41", 1, "41", 0, err_no_kept, 0, 1});
}

TEST(vukbujsj, undefined_class_stops_like_class_0) {
  test_desc d{source::euc};
  d.src_class[0x41] = 5;
  check_row(vukbujsj, d, {"42 | 41", 1, "42", failed, CV_EILSEQ, 1, 1});
  d.src_class[0x8F] = 6;
  check_row(vukbujsj, d, {"8F F5 A1", 2, "", failed, CV_EILSEQ, 1, char_len_kept});
}

TEST(vukbujsj, later_success_keeps_err_no_and_carries_char_len) {
  test_desc d{source::euc};
  const call_result stop = run(vukbujsj, d, hex("41 8F"), 2);
  EXPECT_EQ(stop.err_no, CV_EINVAL);
  EXPECT_EQ(stop.char_len, 2);
  const call_result ok = run(vukbujsj, d, hex("8E B1"), 1);
  EXPECT_EQ(ok.result, 0u);
  EXPECT_EQ(ok.err_no, CV_EINVAL) << "a success leaves the old err_no";
  EXPECT_EQ(ok.err_len, 0u);
  EXPECT_EQ(ok.char_len, 1);
  const call_result bad = run(vukbujsj, d, hex("8E 41"), 1);
  EXPECT_EQ(bad.err_no, CV_EILSEQ);
  EXPECT_EQ(bad.char_len, 1) << "a failing SS2 character leaves the earlier char_len";
}

TEST(vukbujsj, resumes_after_einval_with_the_rest) {
  test_desc d{source::euc};
  area_f5_fe(d);
  // Cut inside an SS3 character, then inside a double-byte one.
  const bytes_t input = hex("41 8F F5 A1 A4 A2");
  const split_result s = run_split(vukbujsj, d, input, 3, 5);
  EXPECT_EQ(s.first.err_no, CV_EINVAL);
  EXPECT_EQ(s.first.err_len, 2u);
  EXPECT_EQ(s.first.consumed, 1u);
  EXPECT_EQ(s.second.result, 0u);
  EXPECT_EQ(to_hex(s.out), "41 F0 40 82 A0");
  const split_result t = run_split(vukbujsj, d, input, 5, 5);
  EXPECT_EQ(t.first.err_len, 1u);
  EXPECT_EQ(t.first.consumed, 4u);
  EXPECT_EQ(to_hex(t.out), "41 F0 40 82 A0");
}

}  // namespace
