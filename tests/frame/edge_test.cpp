// The edge test of the user-defined area, with the rows the converters build: which half rows
// of the first and last lead fall outside the area for given bases.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "frame/sjis_to_euc.h"
#include "tests/support/vuk_test.h"

namespace {

using namespace vuk::frame;
using vuk::test::hex;

// The rows of the converters, built as each converter builds its own.
constexpr edge_row sjuj = edge_with_second(33, 20, 43, 2, false);  // vukbsjuj, vuke{sj,ms,sh}uj
constexpr edge_row sjso = edge_with_second(10, 20, 20, 2, true);   // vukbsjso, vukbsjuh, ...
constexpr edge_row msso = edge_without_second(10, 20, true);       // vukbmsso
constexpr edge_row msuj = edge_without_second(33, 20, false);      // vukbmsuj, vukbmsuh
constexpr edge_row shso = edge_without_second(10, 8, true);        // vukbshso
constexpr edge_row shuj = edge_without_second(33, 8, false);       // vukbshuj

struct edge_case {
  const char* row_name;
  edge_row row;
  std::int32_t sjis_base;  // S
  std::int32_t euc_base;   // E
  const char* code;        // lead and trail
  bool excluded;
};

void check(const edge_case* cases, std::size_t n, std::uint8_t first, std::uint8_t last) {
  for (std::size_t i = 0; i < n; ++i) {
    const edge_case& c = cases[i];
    SCOPED_TRACE(::testing::Message()
                 << c.row_name << " S=" << c.sjis_base << " E=" << c.euc_base << " " << c.code);
    const auto b = hex(c.code);
    EXPECT_EQ(udc_edge_excluded(b[0], b[1], c.sjis_base, c.euc_base, first, last, c.row),
              c.excluded);
  }
}

// Area 0xF0-0xF9.
// clang-format off
constexpr edge_case area_f0_f9[] = {
  // An odd S takes the first half of the first lead out, in every row.
  {"sjuj", sjuj, 1, 1, "F0 40", true},    {"sjuj", sjuj, 1, 1, "F0 9E", true},
  {"sjuj", sjuj, 1, 1, "F0 9F", false},   {"msso", msso, 1, 1, "F0 40", true},
  {"msso", msso, 1, 1, "F9 9F", false},   {"sjuj", sjuj, 1, 1, "F1 40", false},
  // D = -1, odd: the odd rows take the second half of the last lead out, the even ones don't.
  {"msso", msso, 0, 1, "F9 9F", true},    {"msso", msso, 0, 1, "F9 FC", true},
  {"msso", msso, 0, 1, "F9 40", false},   {"msso", msso, 0, 1, "F9 9E", false},
  {"msuj", msuj, 0, 1, "F9 9F", false},
  // D = -2, even, but -2 + 33 is not below 20.
  {"msuj", msuj, 0, 2, "F9 9F", false},
  // S within 0-19: the first condition. -20 + 33 = 13 < 20; the threshold sits at D = -14.
  {"sjuj", sjuj, 0, 20, "F9 9F", true},   {"sjuj", sjuj, 0, 20, "F9 FC", true},
  {"sjuj", sjuj, 0, 20, "F9 9E", false},  {"sjuj", sjuj, 0, 20, "F8 9F", false},
  {"sjuj", sjuj, 0, 13, "F9 9F", false},  {"sjuj", sjuj, 0, 14, "F9 9F", true},
  // S outside 0-19: the second condition. -30 + 43 is not <= 2; -42 + 43 = 1 is; -43 is odd.
  {"sjuj", sjuj, 30, 60, "F9 9F", false}, {"sjuj", sjuj, 30, 72, "F9 9F", true},
  {"sjuj", sjuj, 30, 70, "F9 9F", false}, {"sjuj", sjuj, 30, 73, "F9 9F", false},
  {"sjuj", sjuj, 30, 74, "F9 FC", true},
  // The boundary of 0-19: S = 19 uses the first condition, S = 20 the second.
  {"sjuj", sjuj, 19, 39, "F9 9F", true},  {"sjuj", sjuj, 20, 40, "F9 9F", false},
  {"sjso", sjso, 19, 20, "F9 9F", true},  {"sjso", sjso, 20, 21, "F9 9F", false},
  {"sjso", sjso, 20, 39, "F9 9F", true},  {"sjso", sjso, 20, 38, "F9 9F", false},
  // The basic sh rows compare with 8: -5 + 10 = 5 < 8, -1 + 10 = 9 is not.
  {"shso", shso, 0, 5, "F9 9F", true},    {"shso", shso, 0, 1, "F9 9F", false},
  {"shso", shso, 0, 3, "F9 9F", true},    {"shuj", shuj, 0, 26, "F9 9F", true},
  {"shuj", shuj, 0, 24, "F9 9F", false},
  // Rows without a second condition use the first one for every S.
  {"msuj", msuj, 40, 60, "F9 9F", true},  {"msso", msso, 40, 49, "F9 9F", true},
  // S = 0x100 with E = 0: the transform sees no shift, but D = 256 is far from every threshold,
  // and 0x100 lies outside 0-19, so E = 0x114 (D = -20) goes to the second condition.
  {"sjuj", sjuj, 0x100, 0, "F9 9F", false},     {"sjso", sjso, 0x100, 0, "F9 9F", false},
  {"msso", msso, 0x100, 0, "F9 9F", false},     {"shuj", shuj, 0x100, 0, "F9 9F", false},
  {"sjuj", sjuj, 0x100, 0, "F0 40", false},     {"sjuj", sjuj, 0x100, 0x114, "F9 9F", false},
  {"msuj", msuj, 0x100, 0x114, "F9 9F", true},
  // A negative S is odd (step 1) and outside 0-19.
  {"sjuj", sjuj, -1, 0, "F0 40", true},   {"sjuj", sjuj, -1, 0, "F0 9F", false},
  {"sjuj", sjuj, -1, 19, "F9 9F", false}, {"msuj", msuj, -1, 19, "F9 9F", true},
  {"sjuj", sjuj, -1, 41, "F9 9F", true},  {"sjuj", sjuj, -1, 42, "F9 9F", false},
  {"sjso", sjso, -1, 18, "F9 9F", true},  {"sjso", sjso, -2, 18, "F0 40", false},
};
// clang-format on

TEST(udc_edge_excluded, worked_cases_and_thresholds) {
  check(area_f0_f9, std::size(area_f0_f9), 0xF0, 0xF9);
}

// One lead that is both first and last: both half-row rules apply to it.
// clang-format off
constexpr edge_case single_lead[] = {
  {"sjuj", sjuj, 1, 15, "F0 40", true},  {"sjuj", sjuj, 1, 15, "F0 9E", true},
  {"sjuj", sjuj, 1, 15, "F0 9F", true},  {"sjuj", sjuj, 1, 15, "F0 FC", true},
  {"sjuj", sjuj, 1, 1, "F0 40", true},   {"sjuj", sjuj, 1, 1, "F0 9F", false},
  {"sjuj", sjuj, 0, 14, "F0 40", false}, {"sjuj", sjuj, 0, 14, "F0 9F", true},
};
// clang-format on

TEST(udc_edge_excluded, first_lead_equal_to_last_lead) {
  check(single_lead, std::size(single_lead), 0xF0, 0xF0);
}

// Bases at the ends of the 32-bit range: D is the exact difference, without overflow (UBSan
// watches this in the sanitizer build). INT32_MAX is odd and INT32_MIN even.
// clang-format off
constexpr edge_case extremes[] = {
  // D = -(2^32 - 1): odd and below every threshold.
  {"msso", msso, INT32_MIN, INT32_MAX, "F9 9F", true},
  {"sjso", sjso, INT32_MIN, INT32_MAX, "F9 9F", true},
  {"sjuj", sjuj, INT32_MIN, INT32_MAX, "F9 9F", false},
  {"sjuj", sjuj, INT32_MIN, INT32_MAX, "F0 40", false},
  // D = 2^32 - 1: odd and above every threshold.
  {"msso", msso, INT32_MAX, INT32_MIN, "F9 9F", false},
  {"sjso", sjso, INT32_MAX, INT32_MIN, "F9 9F", false},
  {"sjuj", sjuj, INT32_MAX, INT32_MIN, "F0 40", true},
  // D = 0.
  {"msso", msso, INT32_MAX, INT32_MAX, "F9 9F", false},
  {"sjuj", sjuj, INT32_MIN, INT32_MIN, "F9 9F", false},
  // D = -2^31, even; D = 2^31, even.
  {"sjuj", sjuj, INT32_MIN, 0, "F9 9F", true},
  {"msuj", msuj, INT32_MIN, 0, "F9 9F", true},
  {"sjso", sjso, INT32_MIN, 0, "F9 9F", false},
  {"sjuj", sjuj, 0, INT32_MIN, "F9 9F", false},
  {"shuj", shuj, 0, INT32_MIN, "F9 9F", false},
};
// clang-format on

TEST(udc_edge_excluded, extreme_bases) { check(extremes, std::size(extremes), 0xF0, 0xF9); }

}  // namespace
