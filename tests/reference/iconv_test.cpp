// vukbsjuj and vukbujsj against glibc's iconv(3), an independent implementation of the same two
// code sets: every character that iconv defines in both SHIFT_JIS and EUC-JP must convert the
// same way here, and back.
//
// What iconv leaves out drops out of the comparison by itself: the user-defined area (leads
// 0xF0-0xF9), lead 0xFC's row 0xFE and the vendor rows (e.g. 87 40) are invalid in glibc's
// SHIFT_JIS, and EUC-JP's SS3 characters (JIS X 0212) have no SHIFT_JIS form. On the rest the
// two agree code for code: glibc maps both code sets through one JIS X 0208 table, so there is
// no set of explained exceptions (e.g. the row-1 symbols 81 5F, 81 60 and 81 7C reach the same
// Unicode through either), and any difference found is a fault.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "tests/reference/glibc_character.h"
#include "tests/support/vuk_test.h"

namespace {

using namespace vuk::test;

// JIS X 0208 holds 6879 characters; both code sets carry all of them.
constexpr std::size_t jis_x_0208_size = 6879;

class iconv_converter {
public:
  iconv_converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (!ok())
      error_ = std::string("iconv_open(\"") + to + "\", \"" + from +
               "\") failed: " + std::strerror(errno);
  }
  ~iconv_converter() {
    if (ok()) iconv_close(cd_);
  }
  iconv_converter(const iconv_converter&) = delete;
  iconv_converter& operator=(const iconv_converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  const std::string& error() const { return error_; }

  // The whole of `in` as one character, or nothing when iconv rejects any of it.
  std::optional<bytes_t> convert(const bytes_t& in) const { return glibc_convert(cd_, in); }

private:
  iconv_t cd_;
  std::string error_;
};

// Every Shift-JIS character the class tables allow: single bytes, kana, and every lead with
// every valid trail.
std::vector<bytes_t> every_sjis_character() {
  std::vector<bytes_t> v;
  for (unsigned b = 0x00; b <= 0x7F; ++b) v.push_back({static_cast<std::uint8_t>(b)});
  for (unsigned b = 0xA1; b <= 0xDF; ++b) v.push_back({static_cast<std::uint8_t>(b)});
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead >= 0xA0 && lead < 0xE0) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
      if (trail != 0x7F)
        v.push_back({static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)});
  }
  return v;
}

// Every EUC character the class tables allow: single bytes, SS2 kana, two-byte and SS3 codes.
std::vector<bytes_t> every_euc_character() {
  std::vector<bytes_t> v;
  for (unsigned b = 0x00; b <= 0x7F; ++b) v.push_back({static_cast<std::uint8_t>(b)});
  for (unsigned k = 0xA1; k <= 0xDF; ++k) v.push_back({0x8E, static_cast<std::uint8_t>(k)});
  for (unsigned a = 0xA1; a <= 0xFE; ++a)
    for (unsigned b = 0xA1; b <= 0xFE; ++b) {
      v.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
      v.push_back({0x8F, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
    }
  return v;
}

// One character through a converter with a fresh default descriptor: its output, or nothing
// when the call fails or substitutes.
std::optional<bytes_t> ours(vuk_converter f, source s, const bytes_t& in) {
  test_desc d{s};
  const call_result r = run(f, d, in, 8);
  if (r.result != 0) return std::nullopt;
  return r.out;
}

std::string show(const std::optional<bytes_t>& b) { return b ? to_hex(*b) : "(none)"; }

TEST(reference_iconv, sjis_to_euc_matches_glibc_and_comes_back) {
  iconv_converter to_euc("EUC-JP", "SHIFT_JIS");
  if (!to_euc.ok()) GTEST_SKIP() << "glibc iconv without SHIFT_JIS or EUC-JP: " << to_euc.error();
  std::size_t compared = 0, double_byte = 0, differences = 0;
  for (const bytes_t& sjis : every_sjis_character()) {
    const std::optional<bytes_t> euc = to_euc.convert(sjis);
    if (!euc) continue;
    ++compared;
    double_byte += sjis.size() == 2;
    const std::optional<bytes_t> mine = ours(vukbsjuj, source::shift_jis, sjis);
    const std::optional<bytes_t> back = ours(vukbujsj, source::euc, *euc);
    if (mine != euc || back != sjis) {
      if (++differences <= 20)
        ADD_FAILURE() << to_hex(sjis) << ": iconv " << to_hex(*euc) << ", vukbsjuj " << show(mine)
                      << ", vukbujsj of iconv's " << show(back);
    }
  }
  EXPECT_EQ(differences, 0u);
  EXPECT_GE(double_byte, jis_x_0208_size) << "iconv converted too little to compare";
  EXPECT_GE(compared, double_byte + 128 + 63);
}

TEST(reference_iconv, euc_to_sjis_matches_glibc) {
  iconv_converter to_sjis("SHIFT_JIS", "EUC-JP");
  if (!to_sjis.ok()) GTEST_SKIP() << "glibc iconv without SHIFT_JIS or EUC-JP: " << to_sjis.error();
  std::size_t two_byte = 0, differences = 0;
  for (const bytes_t& euc : every_euc_character()) {
    const std::optional<bytes_t> sjis = to_sjis.convert(euc);
    if (!sjis) continue;
    two_byte += euc.size() == 2 && euc[0] != 0x8E;
    const std::optional<bytes_t> mine = ours(vukbujsj, source::euc, euc);
    if (mine != sjis && ++differences <= 20)
      ADD_FAILURE() << to_hex(euc) << ": iconv " << to_hex(*sjis) << ", vukbujsj " << show(mine);
  }
  EXPECT_EQ(differences, 0u);
  EXPECT_GE(two_byte, jis_x_0208_size) << "iconv converted too little to compare";
}

}  // namespace
