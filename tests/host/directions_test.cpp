// The sixteen directions through the host on the default tables: a sample of each, and the
// whole two-byte space of sj<->uj and ms<->uj against glibc iconv's SHIFT_JIS<->EUC-JP and
// CP932<->EUC-JP-MS.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>
#include <iconv.h>

#include <functional>
#include <optional>
#include <string>

#include "frame/ms_rows.h"
#include "host/default_tables.h"
#include "tests/host/host_support.h"

namespace {

using namespace vuk::test;
using vuk::host::conversion;

class each_direction : public ::testing::TestWithParam<std::tuple<direction, int>> {
protected:
  const direction& dir() const { return std::get<0>(GetParam()); }
  bool from_shift_jis() const { return shift_jis_name(dir().from); }

  conversion open(std::uint32_t policy = SP_SUB_CHAR) const {
    vuk_options o = rules_options(std::get<1>(GetParam()));
    if (o.extended != VUK_BASIC) o.subst_policy = policy;
    o.subst_char = '?';
    conversion c;
    EXPECT_TRUE(c.open(dir().to, dir().from, &o)) << c.error().message;
    return c;
  }
};

// What every code set holds, the same in all six: ASCII, half-width kana, and of JIS X 0208 a
// hiragana, the first kanji, the first cell and a cell of the second lead range.
TEST_P(each_direction, ConvertsWhatEveryCodeSetHolds) {
  const bytes_t sjis = hex("41 7E 20 B1 DF 82 A0 88 9F 81 40 E0 40");
  const bytes_t euc = hex("41 7E 20 8E B1 8E DF A4 A2 B0 A1 A1 A1 DF A1");
  conversion c = open();
  const host_result r = convert_once(c, from_shift_jis() ? sjis : euc);
  EXPECT_EQ(r.code, 0) << c.error().message;
  EXPECT_EQ(to_hex(r.out), to_hex(from_shift_jis() ? euc : sjis));
  EXPECT_EQ(r.substitutions, 0u);
}

// Invalid input stops at the same place in every direction, and what cannot be converted is
// substituted, or refused under SP_REFUSE by the extended converter.
TEST_P(each_direction, StopsAtInvalidInputAndSubstitutes) {
  conversion c = open();
  const bytes_t bad = from_shift_jis() ? hex("41 82 A0 80") : hex("41 A4 A2 FF");
  host_result r = convert_once(c, bad);
  EXPECT_EQ(r.code, EILSEQ);
  EXPECT_EQ(r.offset, 3u);
  EXPECT_EQ(r.err_len, 1u);

  // A Shift-JIS character beyond every row and area; from EUC, the SS3 test below.
  if (!from_shift_jis()) return;
  conversion d = open();
  const bytes_t none = hex("41 FC FC 42");
  r = convert_once(d, none);
  EXPECT_EQ(r.code, 0) << d.error().message;
  EXPECT_EQ(to_hex(r.out), "41 3F 42");
  EXPECT_EQ(r.substitutions, 1u);

  if (std::get<1>(GetParam()) == 1) {
    conversion e = open(SP_REFUSE);
    r = convert_once(e, none);
    EXPECT_EQ(r.code, EILSEQ);
    EXPECT_EQ(r.module_err_no, CV_EREFUSED);
    EXPECT_EQ(r.offset, 1u);
  }
}

// The SS3 byte: so rejects it; uh substitutes every three-byte character, and uj a JIS X 0212
// kanji, which no Shift-JIS code set has; the extended converter refuses them under SP_REFUSE.
class each_euc_source : public each_direction {};
TEST_P(each_euc_source, ThreeByteCharactersBySource) {
  const bytes_t in = hex("41 8F B0 A1 42");
  conversion c = open();
  host_result r = convert_once(c, in);
  if (std::string_view{dir().from} == "so") {
    EXPECT_EQ(r.code, EILSEQ);
    EXPECT_EQ(r.offset, 1u);
    EXPECT_EQ(r.err_len, 1u);
    return;
  }
  EXPECT_EQ(r.code, 0) << c.error().message;
  EXPECT_EQ(to_hex(r.out), "41 3F 42");
  EXPECT_EQ(r.substitutions, 1u);
  if (std::get<1>(GetParam()) == 1) {
    conversion e = open(SP_REFUSE);
    r = convert_once(e, in);
    EXPECT_EQ(r.code, EILSEQ);
    EXPECT_EQ(r.module_err_no, CV_EREFUSED);
    EXPECT_EQ(r.offset, 1u);
    EXPECT_EQ(r.err_len, 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(Host, each_direction,
                         ::testing::Combine(::testing::ValuesIn(all_directions),
                                            ::testing::Values(0, 1)),
                         direction_name);

INSTANTIATE_TEST_SUITE_P(Host, each_euc_source,
                         ::testing::Combine(::testing::ValuesIn(euc_to_shift_jis),
                                            ::testing::Values(0, 1)),
                         direction_name);

// Whole code spaces against iconv.

class iconv_converter {
public:
  iconv_converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~iconv_converter() {
    if (ok()) iconv_close(cd_);
  }
  iconv_converter(const iconv_converter&) = delete;
  iconv_converter& operator=(const iconv_converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The whole character converted, or nothing when iconv refuses it.
  std::optional<bytes_t> operator()(const bytes_t& in) {
    char* p = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    std::size_t p_left = in.size();
    char buf[16];
    char* q = buf;
    std::size_t q_left = sizeof buf;
    const std::size_t r = iconv(cd_, &p, &p_left, &q, &q_left);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (r == static_cast<std::size_t>(-1) || p_left != 0) return std::nullopt;
    return bytes_t(buf, q);
  }

private:
  iconv_t cd_;
};

std::vector<bytes_t> sjis_double_bytes() {
  std::vector<bytes_t> codes;
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead >= 0xA0 && lead <= 0xDF) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
      if (trail != 0x7F) codes.push_back({std::uint8_t(lead), std::uint8_t(trail)});
  }
  return codes;
}

std::vector<bytes_t> euc_multi_bytes() {
  std::vector<bytes_t> codes;
  for (unsigned a = 0xA1; a <= 0xFE; ++a)
    for (unsigned b = 0xA1; b <= 0xFE; ++b) codes.push_back({std::uint8_t(a), std::uint8_t(b)});
  for (unsigned a = 0xA1; a <= 0xFE; ++a)
    for (unsigned b = 0xA1; b <= 0xFE; ++b)
      codes.push_back({0x8F, std::uint8_t(a), std::uint8_t(b)});
  return codes;
}

// How one code converts by the host's basic converter and by iconv.
struct both_ways {
  std::vector<bytes_t> agree;       // both convert it to the same bytes
  std::vector<bytes_t> differ;      // both convert it, to different bytes
  std::vector<bytes_t> ours_only;   // iconv refuses it, our rules convert it
  std::vector<bytes_t> iconv_only;  // iconv converts it, our rules substitute it
};

both_ways compare(const direction& d, const char* iconv_from, const char* iconv_to,
                  const std::vector<bytes_t>& codes) {
  both_ways r;
  iconv_converter theirs(iconv_to, iconv_from);
  conversion ours;
  const vuk_options basic = rules_options(0);
  EXPECT_TRUE(ours.open(d.to, d.from, &basic)) << ours.error().message;
  for (const bytes_t& code : codes) {
    bytes_t out(8);
    const vuk::host::convert_result cr = ours.convert(code, std::span{out});
    EXPECT_EQ(cr.code, 0) << to_hex(code) << ": " << ours.error().message;
    out.resize(cr.written);
    const bool converted = cr.substitutions == 0;
    const std::optional<bytes_t> expected = theirs(code);
    if (expected && converted) {
      (*expected == out ? r.agree : r.differ).push_back(code);
    } else if (converted) {
      r.ours_only.push_back(code);
    } else if (expected) {
      r.iconv_only.push_back(code);
    }
  }
  return r;
}

bool has_iconv(const char* a, const char* b) {
  return iconv_converter(a, b).ok() && iconv_converter(b, a).ok();
}

std::string list(const std::vector<bytes_t>& codes, std::size_t max = 40) {
  std::string s;
  // Appended piece by piece: "[" + a temporary makes GCC 12 warn falsely (-Wrestrict).
  for (std::size_t i = 0; i < codes.size() && i < max; ++i) {
    s += '[';
    s += to_hex(codes[i]);
    s += "] ";
  }
  if (codes.size() > max) s += "... (" + std::to_string(codes.size()) + ")";
  return s;
}

// A listed difference from iconv: which codes it takes, and why they differ.
struct known_difference {
  const char* why;
  std::function<bool(const bytes_t&)> takes;
};

// Every code falls under one listed difference; prints how many each takes.
void expect_listed(const char* what, const std::vector<bytes_t>& codes,
                   const std::vector<known_difference>& listed) {
  std::vector<std::size_t> counts(listed.size());
  std::vector<bytes_t> unlisted;
  for (const bytes_t& code : codes) {
    std::size_t i = 0;
    while (i < listed.size() && !listed[i].takes(code)) ++i;
    if (i < listed.size())
      ++counts[i];
    else
      unlisted.push_back(code);
  }
  for (std::size_t i = 0; i < listed.size(); ++i)
    std::printf("  %s: %zu: %s\n", what, counts[i], listed[i].why);
  EXPECT_TRUE(unlisted.empty()) << what << ", not listed: " << list(unlisted);
}

const vuk::host::pair_defaults& defaults(const char* from, const char* to) {
  return *vuk::host::find_pair(from, to);
}

bool in_area(const vuk::host::pair_defaults& p, std::uint8_t b) {
  return p.udc_first_lead <= b && b <= p.udc_last_lead;
}
bool between(std::uint8_t b, unsigned lo, unsigned hi) { return lo <= b && b <= hi; }

// The JIS row of a two-byte character (0 for none): Shift-JIS leads 81-9F give rows 1-62 and
// E0-EF rows 63-94, two rows a lead; EUC leads A1-FE rows 1-94.
int sjis_row(const bytes_t& c) {
  if (c.size() != 2) return 0;
  const int lead = c[0] <= 0x9F ? c[0] - 0x81 : c[0] - 0xE0 + 31;
  return 2 * lead + (c[1] >= 0x9F ? 2 : 1);
}
int euc_row(const bytes_t& c) { return c.size() == 2 ? c[0] - 0xA0 : 0; }

template <auto row_of> bool in_rows(const bytes_t& c, int first, int last) {
  return first <= row_of(c) && row_of(c) <= last;
}

void print(const char* what, const both_ways& r) {
  std::printf("%s: %zu agree, %zu differ, %zu converted only by us, %zu only by iconv\n", what,
              r.agree.size(), r.differ.size(), r.ours_only.size(), r.iconv_only.size());
}

const known_difference unassigned_sjis{
    "cells that JIS X 0208 leaves empty in rows 1-84: the arithmetic gives each its EUC place, "
    "which iconv leaves empty too",
    [](const bytes_t& c) { return in_rows<sjis_row>(c, 1, 84); }};
const known_difference unassigned_euc{
    "cells that JIS X 0208 leaves empty in rows 1-84: the arithmetic gives each its Shift-JIS "
    "place, which iconv leaves empty too",
    [](const bytes_t& c) { return in_rows<euc_row>(c, 1, 84); }};

// The JIS X 0208 repertoire is what iconv's SHIFT_JIS holds: every character of it converts
// alike, both ways, and nothing that iconv converts is substituted.
TEST(HostAgainstIconv, SjAndUjAreShiftJisAndEucJp) {
  if (!has_iconv("SHIFT_JIS", "EUC-JP")) GTEST_SKIP() << "iconv lacks SHIFT_JIS or EUC-JP";
  const auto& to_uj = defaults("sj", "uj");
  const both_ways a = compare({"sj", "uj"}, "SHIFT_JIS", "EUC-JP", sjis_double_bytes());
  print("sj->uj", a);
  EXPECT_GE(a.agree.size(), 6879u);  // the characters of JIS X 0208
  EXPECT_TRUE(a.differ.empty()) << list(a.differ);
  EXPECT_TRUE(a.iconv_only.empty()) << list(a.iconv_only);
  expect_listed(
      "sj->uj", a.ours_only,
      {unassigned_sjis,
       {"rows 85-94 from leads EB-EF, which SHIFT_JIS does not have",
        [](const bytes_t& c) { return between(c[0], 0xEB, 0xEF); }},
       {"the user-defined area, moved to SS3 rows; SHIFT_JIS has no such area",
        [&](const bytes_t& c) { return in_area(to_uj, c[0]); }},
       {"FC 40-9E, SS3 row 0xFE", [](const bytes_t& c) { return c[0] == 0xFC && c[1] <= 0x9E; }}});

  const auto& to_sj = defaults("uj", "sj");
  const both_ways b = compare({"uj", "sj"}, "EUC-JP", "SHIFT_JIS", euc_multi_bytes());
  print("uj->sj", b);
  EXPECT_GE(b.agree.size(), 6879u);
  EXPECT_TRUE(b.differ.empty()) << list(b.differ);
  EXPECT_TRUE(b.iconv_only.empty()) << list(b.iconv_only);
  expect_listed("uj->sj", b.ours_only,
                {unassigned_euc,
                 {"rows 85-94, to leads EB-EF",
                  [](const bytes_t& c) { return c.size() == 2 && c[0] >= 0xF5; }},
                 {"the user-defined area in SS3 rows, to the Shift-JIS area",
                  [&](const bytes_t& c) { return c.size() == 3 && in_area(to_sj, c[1]); }},
                 {"SS3 row 0xFE, to FC 40-9E",
                  [](const bytes_t& c) { return c.size() == 3 && c[1] == 0xFE; }}});
}

// CP932 and EUC-JP-MS: every character that the rules convert converts as iconv does; the
// rest is listed with the reason.
TEST(HostAgainstIconv, MsAndUjAreCp932AndEucJpMs) {
  if (!has_iconv("CP932", "EUC-JP-MS")) GTEST_SKIP() << "iconv lacks CP932 or EUC-JP-MS";
  const auto& to_uj = defaults("ms", "uj");
  const both_ways a = compare({"ms", "uj"}, "CP932", "EUC-JP-MS", sjis_double_bytes());
  print("ms->uj", a);
  EXPECT_TRUE(a.differ.empty()) << list(a.differ);
  expect_listed("ms->uj converted only by us", a.ours_only,
                {{"cells that CP932 leaves empty in rows 1-7 and 16-84: the arithmetic gives "
                  "each its EUC place, which iconv leaves empty too (ms substitutes the rest "
                  "of rows 8-15)",
                  [](const bytes_t& c) {
                    return in_rows<sjis_row>(c, 1, 7) || in_rows<sjis_row>(c, 16, 84);
                  }}});
  expect_listed(
      "ms->uj converted only by iconv", a.iconv_only,
      {{"the part of CP932's user-defined area that EUC-JP-MS puts in two-byte rows 85-94: "
        "outside the pair's area, whose rule reaches SS3 rows only",
        [&](const bytes_t& c) { return between(c[0], 0xF0, 0xF9) && !in_area(to_uj, c[0]); }},
       {"IBM extensions (NEC-selected in ED-EE, IBM's own in FA-FC): every lead from EB "
        "outside the user-defined area is substituted before any list is searched",
        [&](const bytes_t& c) { return c[0] >= 0xEB && !in_area(to_uj, c[0]); }}});

  const auto& to_ms = defaults("uj", "ms");
  const both_ways b = compare({"uj", "ms"}, "EUC-JP-MS", "CP932", euc_multi_bytes());
  print("uj->ms", b);
  EXPECT_TRUE(b.differ.empty()) << list(b.differ);
  expect_listed("uj->ms converted only by us", b.ours_only,
                {{"cells that CP932 leaves empty in rows 1-8 and 16-84: the arithmetic gives "
                  "each its Shift-JIS place, which iconv leaves empty too (ms substitutes the "
                  "rest of rows 9-15)",
                  [](const bytes_t& c) {
                    return in_rows<euc_row>(c, 1, 8) || in_rows<euc_row>(c, 16, 84);
                  }}});
  expect_listed(
      "uj->ms converted only by iconv", b.iconv_only,
      {{"rows 85-94, where EUC-JP-MS keeps part of the user-defined area; ms puts its area "
        "in SS3 rows",
        [](const bytes_t& c) { return c.size() == 2 && c[0] >= 0xF5; }},
       {"JIS X 0212 characters that CP932 holds only as IBM extensions (iconv finds them "
        "through Unicode): not in the uj->ms lists",
        [&](const bytes_t& c) { return c.size() == 3 && !in_area(to_ms, c[1]); }}});
}

// Round trips: every character that one side converts without substitution comes back to
// itself, but where ms is one side. There two kinds of character do not: those that share
// their meaning with another (NEC row 13 and JIS row 2, JIS X 0212 and the IBM extensions),
// which come back as the other and convert to the same bytes again; and those that ms toward
// EUC substitutes (its fixed rows, and every lead from EB outside the area), while the EUC side
// converts them by arithmetic or by a list.
class round_trip : public ::testing::TestWithParam<direction> {};

TEST_P(round_trip, EveryCharacterComesBack) {
  const direction& d = GetParam();
  const bool from_sjis = shift_jis_name(d.from);
  std::vector<bytes_t> codes = from_sjis ? sjis_double_bytes() : euc_multi_bytes();
  for (unsigned b = 0; b < 256; ++b) codes.push_back({std::uint8_t(b)});
  if (!from_sjis)
    for (unsigned k = 0xA1; k <= 0xDF; ++k) codes.push_back({0x8E, std::uint8_t(k)});
  conversion there, back;
  const vuk_options basic = rules_options(0);
  ASSERT_TRUE(there.open(d.to, d.from, &basic)) << there.error().message;
  ASSERT_TRUE(back.open(d.from, d.to, &basic)) << back.error().message;
  const auto convert = [](conversion& c, const bytes_t& in) -> std::optional<bytes_t> {
    bytes_t out(8);
    const vuk::host::convert_result r = c.convert(in, std::span{out});
    if (r.code != 0 || r.substitutions != 0) return std::nullopt;
    out.resize(r.written);
    return out;
  };
  const bool with_ms = std::string_view{d.from} == "ms" || std::string_view{d.to} == "ms";
  // The ms side's area toward EUC, whose leads the lead-range rule spares.
  const vuk::host::pair_defaults* ms_to_euc = !with_ms    ? nullptr
                                              : from_sjis ? &defaults(d.from, d.to)
                                                          : &defaults(d.to, d.from);
  std::size_t same = 0, shared = 0, one_way = 0;
  std::vector<bytes_t> lost;
  for (const bytes_t& code : codes) {
    const std::optional<bytes_t> mid = convert(there, code);
    if (!mid) continue;
    const std::optional<bytes_t> home = convert(back, *mid);
    if (home == code) {
      ++same;
    } else if (with_ms && home && convert(there, *home) == mid) {
      ++shared;
    } else if (with_ms && !home) {
      const bytes_t& ms = from_sjis ? code : *mid;
      const bool substituted_by_ms =
          ms.size() == 2 && (vuk::frame::ms_fixed_row(ms[0], ms[1]) ||
                             (ms[0] >= 0xEB && !in_area(*ms_to_euc, ms[0])));
      if (substituted_by_ms)
        ++one_way;
      else
        lost.push_back(code);
    } else {
      lost.push_back(code);
    }
  }
  std::printf("%s->%s->%s: %zu back, %zu as a character of the same meaning, %zu one way\n", d.from,
              d.to, d.from, same, shared, one_way);
  EXPECT_GT(same, 8000u);
  EXPECT_TRUE(lost.empty()) << list(lost);
}

std::string names_of(const ::testing::TestParamInfo<direction>& info) {
  return std::string{info.param.from} + "_" + info.param.to;
}

INSTANTIATE_TEST_SUITE_P(Host, round_trip, ::testing::ValuesIn(all_directions), names_of);

}  // namespace
#endif  // VUK_HAVE_HOST
