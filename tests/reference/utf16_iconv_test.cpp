// UTF-16LE and UTF-16BE against this machine's glibc iconv(3), one character at a time: every
// code that could be one character of each code set's family to UTF-16, every scalar value of
// the BMP (and every 97th past it, which no code set holds) from UTF-16 to each code set, and
// every scalar value between UTF-16 and UTF-8 both ways. Each must give glibc's bytes or be
// refused where glibc refuses it. The short names, which glibc lacks, must give what their UTF-8
// conversions give, carried to UTF-16 by glibc. (glibc drops the tag characters U+E0000-U+E007F
// toward the code sets; vukhost refuses them, as its UTF-8 conversions do.)
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "tests/host/host_support.h"
#include "tests/reference/glibc_character.h"

namespace {

using namespace vuk::test;
using vuk::host::conversion;

struct glibc_cd {
  iconv_t cd;
  glibc_cd(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~glibc_cd() {
    if (ok()) iconv_close(cd);
  }
  glibc_cd(const glibc_cd&) = delete;
  glibc_cd& operator=(const glibc_cd&) = delete;
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
  std::optional<bytes_t> operator()(const bytes_t& in) const { return glibc_convert(cd, in); }
};

std::optional<bytes_t> ours(conversion& c, const bytes_t& in) {
  std::uint8_t out[16];
  const vuk::host::convert_result r = c.convert(in, std::span{out});
  if (r.code != 0) return std::nullopt;
  return bytes_t(out, out + r.written);
}

bytes_t units_of(std::uint32_t cp, bool big) {
  bytes_t b;
  b.reserve(4);
  const auto unit = [&](std::uint32_t u) {
    const auto hi = static_cast<std::uint8_t>(u >> 8), lo = static_cast<std::uint8_t>(u);
    b.push_back(big ? hi : lo);
    b.push_back(big ? lo : hi);
  };
  if (cp < 0x10000) {
    unit(cp);
  } else {
    unit(0xD800 | (cp - 0x10000) >> 10);
    unit(0xDC00 | (cp & 0x3FF));
  }
  return b;
}

bool tag_character(std::uint32_t cp) { return cp >= 0xE0000 && cp <= 0xE007F; }

std::string show(const std::optional<bytes_t>& b) { return b ? to_hex(*b) : "(refused)"; }

struct differences {
  std::size_t count = 0;
  void add(const std::string& what) {
    if (count++ < 20) ADD_FAILURE() << what;
  }
};

class utf16_against_glibc : public ::testing::TestWithParam<const char*> {};

TEST_P(utf16_against_glibc, EveryCodeOfEachCodeSetAndEveryScalarValue) {
  const char* form = GetParam();
  const bool big = std::strcmp(form, "UTF-16BE") == 0;
  vuk_options strict;
  vuk_options_init(&strict);  // the names' exact code sets, refusing what they lack
  differences diff;
  for (const char* name : {"SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS", "sh", "so", "uh"}) {
    SCOPED_TRACE(name);
    const bool glibc_has = std::strlen(name) > 2;
    glibc_cd to_form(form, name), from_form(name, form), form_of_utf8(form, "UTF-8"),
        utf8_of_form("UTF-8", form);
    ASSERT_TRUE(form_of_utf8.ok() && utf8_of_form.ok());
    ASSERT_TRUE(!glibc_has || (to_form.ok() && from_form.ok())) << name;
    conversion decoder, encoder, via_utf8, to_utf8;
    ASSERT_TRUE(decoder.open(form, name, &strict)) << decoder.error().message;
    ASSERT_TRUE(encoder.open(name, form, &strict)) << encoder.error().message;
    ASSERT_TRUE(via_utf8.open(name, "UTF-8", &strict));
    ASSERT_TRUE(to_utf8.open("UTF-8", name, &strict));
    std::size_t read = 0, written = 0;
    const bool euc_family = std::strncmp(name, "EUC", 3) == 0 || std::strcmp(name, "so") == 0 ||
                            std::strcmp(name, "uh") == 0;
    for (const bytes_t& code : candidate_codes(euc_family)) {
      const std::optional<bytes_t> have = ours(decoder, code);
      std::optional<bytes_t> want;
      if (glibc_has) {
        want = to_form(code);
      } else if (const std::optional<bytes_t> utf8 = ours(to_utf8, code)) {
        want = form_of_utf8(*utf8);
      }
      if (have != want)
        diff.add(std::string{name} + " " + to_hex(code) + " to " + form + ": expected " +
                 show(want) + ", vukhost " + show(have));
      else
        read += have.has_value();
    }
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; cp += cp < 0x10000 ? 1 : 97) {
      if ((cp >= 0xD800 && cp <= 0xDFFF) || tag_character(cp)) continue;
      const bytes_t in = units_of(cp, big);
      const std::optional<bytes_t> have = ours(encoder, in);
      const std::optional<bytes_t> want =
          glibc_has ? from_form(in) : ours(via_utf8, *utf8_of_form(in));
      if (have != want)
        diff.add(std::string{form} + " " + to_hex(in) + " to " + name + ": expected " + show(want) +
                 ", vukhost " + show(have));
      else
        written += have.has_value();
    }
    std::printf("%s: %-9s %5zu codes to it as expected, %5zu characters from it\n", form, name,
                read, written);
    EXPECT_GE(read, 6879u + 128) << "too little converted to compare";
  }
  // UTF-8 and UTF-16, every scalar value both ways.
  glibc_cd to_form(form, "UTF-8"), from_form("UTF-8", form);
  conversion decoder, encoder;
  ASSERT_TRUE(decoder.open(form, "UTF-8", &strict));
  ASSERT_TRUE(encoder.open("UTF-8", form, &strict));
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const bytes_t u16 = units_of(cp, big);
    const std::optional<bytes_t> u8 = from_form(u16);
    ASSERT_TRUE(u8.has_value()) << to_hex(u16);
    if (ours(decoder, *u8) != to_form(*u8) || ours(encoder, u16) != u8)
      diff.add("U+" + std::to_string(cp) + " between UTF-8 and " + form);
  }
  EXPECT_EQ(diff.count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Reference, utf16_against_glibc, ::testing::Values("UTF-16LE", "UTF-16BE"),
                         code_set_test_name{});

}  // namespace
#endif
