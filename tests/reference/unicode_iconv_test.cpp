// The host's UTF-8 directions of the four glibc names against this machine's glibc iconv(3),
// from glibc's side: every Unicode scalar value (U+0000 to U+10FFFF but the surrogates) from
// UTF-8 to each name, and every code that could be one character of the name's family to UTF-8.
// Each must give glibc's bytes, or be refused where glibc refuses it. Unlike the test over the
// committed dumps (tests/host/unicode_repertoire_test.cpp) this one asks glibc itself, so a
// mapping that the dumps miss (a one-way encode, such as U+2014 to 81 5C in CP932) is found.
//
// One difference is meant: glibc drops the tag characters U+E0000-U+E007F without a word (it
// writes nothing for them and goes on); vukhost never drops a character unasked, so it refuses
// them as characters the target cannot hold, as it refuses every other.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_support.h"

namespace {

using namespace vuk::test;
using vuk::host::conversion;

// One iconv conversion, reset before each use: the whole input as one call, or nothing when
// glibc refuses any of it or leaves it incomplete.
class glibc_converter {
public:
  glibc_converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~glibc_converter() {
    if (ok()) iconv_close(cd_);
  }
  glibc_converter(const glibc_converter&) = delete;
  glibc_converter& operator=(const glibc_converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::optional<bytes_t> convert(const bytes_t& in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    bytes_t src = in;
    char out[32];
    char* ip = reinterpret_cast<char*>(src.data());
    char* op = out;
    std::size_t in_left = src.size();
    std::size_t out_left = sizeof out;
    if (iconv(cd_, &ip, &in_left, &op, &out_left) == static_cast<std::size_t>(-1) || in_left != 0 ||
        iconv(cd_, nullptr, nullptr, &op, &out_left) == static_cast<std::size_t>(-1))
      return std::nullopt;
    return bytes_t(out, op);
  }

private:
  iconv_t cd_;
};

bytes_t utf8_of(std::uint32_t cp) {
  const auto u8 = [](std::uint32_t v) { return static_cast<std::uint8_t>(v); };
  if (cp < 0x80) return {u8(cp)};
  if (cp < 0x800) return {u8(0xC0 | cp >> 6), u8(0x80 | (cp & 0x3F))};
  if (cp < 0x10000)
    return {u8(0xE0 | cp >> 12), u8(0x80 | ((cp >> 6) & 0x3F)), u8(0x80 | (cp & 0x3F))};
  return {u8(0xF0 | cp >> 18), u8(0x80 | ((cp >> 12) & 0x3F)), u8(0x80 | ((cp >> 6) & 0x3F)),
          u8(0x80 | (cp & 0x3F))};
}

// The host's conversion of one input (which substitutes nothing: the default policy refuses),
// or nothing when it stops.
std::optional<bytes_t> ours(conversion& c, const bytes_t& in) {
  std::uint8_t out[32];
  const vuk::host::convert_result r = c.convert(in, std::span{out});
  if (r.code != 0) return std::nullopt;
  return bytes_t(out, out + r.written);
}

std::string show(const std::optional<bytes_t>& b) { return b ? to_hex(*b) : "(refused)"; }

class unicode_against_glibc : public ::testing::TestWithParam<const char*> {};

TEST_P(unicode_against_glibc, EveryScalarValueAndEveryCodeAsGlibcConvertsThem) {
  const std::string name = GetParam();
  glibc_converter glibc_to(name.c_str(), "UTF-8");
  glibc_converter glibc_from("UTF-8", name.c_str());
  if (!glibc_to.ok() || !glibc_from.ok()) GTEST_SKIP() << "glibc iconv without " << name;
  vuk_options strict;
  vuk_options_init(&strict);  // the names' exact code sets, refusing what they lack
  std::size_t written = 0, one_way = 0, refused = 0, dropped = 0, read = 0, differing = 0;
  const auto differ = [&differing](const std::string& what) {
    if (differing++ < 20) ADD_FAILURE() << what;
  };
  // One conversion each way serves every character: a stop leaves nothing behind.
  conversion encoder, decoder;
  ASSERT_TRUE(encoder.open(name.c_str(), "UTF-8", &strict));
  ASSERT_TRUE(decoder.open("UTF-8", name.c_str(), &strict));
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const bytes_t in = utf8_of(cp);
    const std::optional<bytes_t> want = glibc_to.convert(in);
    const std::optional<bytes_t> have = ours(encoder, in);
    if (want && want->empty()) {  // dropped by glibc
      if (have) differ(name + " tag character written as " + to_hex(*have));
      ++dropped;
    } else if (have != want) {
      std::ostringstream u;
      u << "U+" << std::hex << std::uppercase << cp;
      differ(name + " " + u.str() + ": glibc " + show(want) + ", vukhost " + show(have));
    } else if (want) {
      ++written;
      if (glibc_from.convert(*want) != in) ++one_way;
    } else {
      ++refused;
    }
  }
  for (const bytes_t& code : candidate_codes(name.rfind("EUC", 0) == 0)) {
    const std::optional<bytes_t> want = glibc_from.convert(code);
    const std::optional<bytes_t> have = ours(decoder, code);
    if (have != want)
      differ(name + " " + to_hex(code) + ": glibc " + show(want) + ", vukhost " + show(have));
    else if (want)
      ++read;
  }
  std::printf("%-9s from UTF-8: %5zu written as glibc writes them (%zu of them one-way), %7zu "
              "refused by both, %zu dropped by glibc; to UTF-8: %5zu codes read alike; %zu "
              "differing\n",
              name.c_str(), written, one_way, refused, dropped, read, differing);
  EXPECT_EQ(differing, 0u);
  EXPECT_LE(dropped, 128u) << "glibc drops more than the tag characters";
  EXPECT_GT(one_way, 0u) << "no one-way mapping met: the comparison did not reach them";
}

INSTANTIATE_TEST_SUITE_P(Reference, unicode_against_glibc,
                         ::testing::Values("SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS"),
                         code_set_test_name{});

}  // namespace
#endif
