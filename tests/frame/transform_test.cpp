// The character arithmetic of both directions: worked values, the wraps, and the exhaustive
// inverse properties over each transform's domain.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

#include "frame/euc_to_sjis.h"
#include "frame/sjis_to_euc.h"
#include "tests/support/vuk_test.h"

namespace {

using namespace vuk::frame;
using vuk::test::hex;
using vuk::test::to_hex;

std::string text(const out_bytes& o) { return to_hex(std::span(o.b, o.len)); }

// Every valid Shift-JIS trail, in order.
std::vector<std::uint8_t> sjis_trails() {
  std::vector<std::uint8_t> v;
  for (unsigned t = 0x40; t <= 0xFC; ++t)
    if (t != 0x7F) v.push_back(static_cast<std::uint8_t>(t));
  return v;
}

struct pair_case {
  const char* in;
  const char* out;
};

// clang-format off
constexpr pair_case standard_cases[] = {
  {"81 40", "A1 A1"}, {"81 7E", "A1 DF"}, {"81 80", "A1 E0"}, {"81 9E", "A1 FE"},
  {"81 9F", "A2 A1"}, {"81 FC", "A2 FE"}, {"82 A0", "A4 A2"}, {"88 9F", "B0 A1"},
  {"9F FC", "DE FE"}, {"E0 40", "DF A1"}, {"EA A4", "F4 A6"}, {"EB 40", "F5 A1"},
  {"EB FC", "F6 FE"}, {"EF FC", "FE FE"},
};
// clang-format on

TEST(sjis_to_euc, worked_values) {
  for (const pair_case& c : standard_cases) {
    SCOPED_TRACE(c.in);
    const auto in = hex(c.in);
    EXPECT_EQ(text(sjis_to_euc(in[0], in[1])), c.out);
  }
}

TEST(euc_to_sjis, worked_values) {
  for (const pair_case& c : standard_cases) {
    SCOPED_TRACE(c.out);
    const auto in = hex(c.out);
    EXPECT_EQ(text(euc_to_sjis(in[0], in[1])), c.in);
  }
}

// The standard transform is a one-to-one map of leads 0x81-0x9F, 0xE0-0xEF and every valid
// trail onto the 94 x 94 EUC two-byte codes, and euc_to_sjis undoes it.
TEST(sjis_to_euc, is_a_bijection_onto_rows_1_to_94_undone_by_euc_to_sjis) {
  std::set<unsigned> seen;
  for (unsigned lead = 0x81; lead <= 0xEF; ++lead) {
    if (lead >= 0xA0 && lead < 0xE0) continue;
    for (std::uint8_t trail : sjis_trails()) {
      const auto l = static_cast<std::uint8_t>(lead);
      const out_bytes e = sjis_to_euc(l, trail);
      ASSERT_EQ(e.len, 2);
      ASSERT_TRUE(e.b[0] >= 0xA1 && e.b[0] <= 0xFE && e.b[1] >= 0xA1 && e.b[1] <= 0xFE)
          << std::hex << lead << ' ' << unsigned{trail} << " -> " << text(e);
      seen.insert(e.b[0] * 256u + e.b[1]);
      ASSERT_EQ(euc_to_sjis(e.b[0], e.b[1]), bytes(l, trail)) << text(e);
    }
  }
  EXPECT_EQ(seen.size(), 94u * 94u);
}

TEST(euc_to_sjis, never_gives_trail_7f_and_shares_leads_by_row_pairs) {
  for (unsigned lead = 0xA1; lead <= 0xFE; ++lead)
    for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) {
      const out_bytes s =
          euc_to_sjis(static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail));
      ASSERT_NE(s.b[1], 0x7F);
      // Rows 2k-1 and 2k share one lead; the odd row keeps trails below 0x9F.
      ASSERT_EQ(s.b[1] >= 0x9F, (lead & 1u) == 0) << std::hex << lead << ' ' << trail;
    }
}

struct udc_case {
  euc_code_set set;
  std::uint8_t shift;
  const char* in;
  const char* out;
};

// clang-format off
constexpr udc_case sjis_udc_cases[] = {
  {code_set_so, 0x00, "F0 40", "F5 A1"},    {code_set_so, 0x00, "F0 9E", "F5 FE"},
  {code_set_so, 0x00, "F0 9F", "F6 A1"},    {code_set_so, 0x00, "F4 FC", "FE FE"},
  {code_set_so, 0x00, "F5 40", "FF A1"},    {code_set_so, 0xF6, "F0 40", "EB A1"},
  {code_set_so, 0xF6, "F9 FC", "FE FE"},    {code_set_uh, 0x00, "F0 40", "F7 A1"},
  {code_set_uh, 0xFE, "F0 40", "F5 A1"},    {code_set_uh, 0xFE, "F4 FC", "FE FE"},
  {code_set_uj, 0x00, "F0 40", "8F DD A1"}, {code_set_uj, 0x18, "F0 40", "8F F5 A1"},
  {code_set_uj, 0x18, "F4 FC", "8F FE FE"}, {code_set_uj, 0x0E, "F5 40", "8F F5 A1"},
  {code_set_uj, 0x0E, "F9 FC", "8F FE FE"},
  // The row byte wraps past 0xFE unchecked: lead 0xF9 of an so target gives rows 0x07, 0x08.
  {code_set_so, 0x00, "F9 40", "07 A1"},    {code_set_so, 0x00, "F9 9F", "08 A1"},
  // Trail 0x80 is the 64th cell, right after 0x7E.
  {code_set_uj, 0x18, "F0 7E", "8F F5 DF"}, {code_set_uj, 0x18, "F0 80", "8F F5 E0"},
};
// clang-format on

TEST(sjis_udc_to_euc, worked_values_and_wraps) {
  for (const udc_case& c : sjis_udc_cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.in << " bias " << int{c.set.udc_lead_bias} << " shift " << int{c.shift});
    const auto in = hex(c.in);
    EXPECT_EQ(text(sjis_udc_to_euc(in[0], in[1], c.shift, c.set)), c.out);
  }
}

// clang-format off
constexpr udc_case euc_udc_cases[] = {
  {code_set_so, 0x00, "F5 A1", "F0 40"}, {code_set_so, 0x00, "F6 A1", "F0 9F"},
  {code_set_so, 0x00, "FD FE", "F4 9E"}, {code_set_so, 0x00, "FE FE", "F4 FC"},
  {code_set_uh, 0x02, "F5 A1", "F0 40"}, {code_set_uh, 0x02, "FE FE", "F4 FC"},
  {code_set_uj, 0xF2, "F5 A1", "F5 40"}, {code_set_uj, 0xF2, "FD FE", "F9 9E"},
  {code_set_uj, 0x00, "F5 A1", "FC 40"}, {code_set_uj, 0x00, "FE FE", "00 FC"},
  // Parity is taken after the shift: with a shift of 1 the odd row 0xF5 takes the even branch.
  {code_set_so, 0x01, "F5 A1", "F0 9F"},
};
// clang-format on

TEST(euc_udc_to_sjis, worked_values_and_wraps) {
  for (const udc_case& c : euc_udc_cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.in << " bias " << int{c.set.udc_lead_bias} << " shift " << int{c.shift});
    const auto in = hex(c.in);
    EXPECT_EQ(text(euc_udc_to_sjis(in[0], in[1], c.shift, c.set)), c.out);
  }
}

TEST(udc_shift, uses_only_the_low_bytes_and_wraps) {
  struct shift_case {
    std::int32_t euc_base, sjis_base;
    std::uint8_t to_euc;
  };
  // clang-format off
  constexpr shift_case cases[] = {
    {0x18, 0, 0x18}, {0, 0x18, 0xE8}, {0x118, 0x100, 0x18}, {0, 0x100, 0x00},
    {-1, 0, 0xFF},   {INT32_MIN, INT32_MAX, 0x01},           {0x0E, 0, 0x0E},
  };
  // clang-format on
  for (const shift_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.euc_base << ", " << c.sjis_base);
    EXPECT_EQ(udc_shift_to_euc(c.euc_base, c.sjis_base), c.to_euc);
    EXPECT_EQ(udc_shift_to_sjis(c.euc_base, c.sjis_base), static_cast<std::uint8_t>(-c.to_euc));
  }
}

// With the same bases on both sides the two user-defined-area transforms undo each other, for
// every shift, every lead 0xF0-0xFC and every trail, in all three EUC code sets.
TEST(udc_transforms, undo_each_other_for_every_shift) {
  for (const euc_code_set set : {code_set_so, code_set_uh, code_set_uj}) {
    for (unsigned shift = 0; shift < 256; ++shift) {
      const auto to_euc = static_cast<std::uint8_t>(shift);
      const auto to_sjis = static_cast<std::uint8_t>(-shift);
      for (unsigned lead = 0xF0; lead <= 0xFC; ++lead) {
        for (std::uint8_t trail : sjis_trails()) {
          const auto l = static_cast<std::uint8_t>(lead);
          const out_bytes e = sjis_udc_to_euc(l, trail, to_euc, set);
          ASSERT_EQ(e.len, set.udc_in_ss3 ? 3 : 2);
          const std::uint8_t key = set.udc_in_ss3 ? e.b[1] : e.b[0];
          const std::uint8_t cell = set.udc_in_ss3 ? e.b[2] : e.b[1];
          if (set.udc_in_ss3) {
            ASSERT_EQ(e.b[0], 0x8F);
          }
          ASSERT_TRUE(cell >= 0xA1 && cell <= 0xFE) << text(e);
          ASSERT_EQ(euc_udc_to_sjis(key, cell, to_sjis, set), bytes(l, trail))
              << "bias " << int{set.udc_lead_bias} << " shift " << shift << ": " << text(e);
        }
      }
    }
  }
}

TEST(ss3_row_fe, worked_values_both_ways_and_inverse) {
  // clang-format off
  constexpr pair_case cases[] = {
    {"FC 40", "8F FE A1"}, {"FC 7E", "8F FE DF"}, {"FC 80", "8F FE E0"}, {"FC 9E", "8F FE FE"},
  };
  // clang-format on
  for (const pair_case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto s = hex(c.in);
    const auto e = hex(c.out);
    EXPECT_EQ(text(sjis_fc_to_ss3_row_fe(s[1])), c.out);
    EXPECT_EQ(text(ss3_row_fe_to_sjis(e[2])), c.in);
  }
  for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
    const out_bytes s = ss3_row_fe_to_sjis(static_cast<std::uint8_t>(cell));
    ASSERT_EQ(s.b[0], 0xFC);
    ASSERT_TRUE(s.b[1] >= 0x40 && s.b[1] <= 0x9E && s.b[1] != 0x7F) << text(s);
    ASSERT_EQ(sjis_fc_to_ss3_row_fe(s.b[1]), bytes(0x8F, 0xFE, static_cast<std::uint8_t>(cell)));
  }
}

}  // namespace
