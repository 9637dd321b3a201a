// The pairs that no converter joins (inside a family, and a name to itself) against glibc's
// iconv(3), which converts between any two of its code sets through Unicode: every code of the
// source, one at a time, must give glibc's bytes, and fail where glibc fails. The one addition
// is the user-defined area that glibc's SHIFT_JIS and EUC-JP lack (the Private Use Area
// U+E000-U+E757 here, as in CP932 and EUC-JP-MS). A name to itself validates instead: each
// valid code comes out as it went in, where glibc writes its own choice among duplicates.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/vukhost.hpp"
#include "tests/host/host_support.h"
#include "tests/reference/glibc_character.h"
#include "tests/support/vuk_test.h"

namespace {

using namespace vuk::test;

std::optional<bytes_t> ours(vuk::host::conversion& c, const bytes_t& in) {
  std::uint8_t out[16];
  const vuk::host::convert_result r = c.convert(in, std::span{out});
  if (r.code != 0 || c.substitutions() != 0) return std::nullopt;
  return bytes_t(out, out + r.written);
}

// Every code the byte classes of either family could hold: single bytes, Shift-JIS leads with
// every trail, EUC two-byte, SS2 and SS3 codes.
std::vector<bytes_t> every_code(bool euc) {
  std::vector<bytes_t> v;
  for (unsigned b = 0; b <= 0xFF; ++b) v.push_back({static_cast<std::uint8_t>(b)});
  if (!euc) {
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead)
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
        v.push_back({static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)});
    return v;
  }
  for (unsigned a = 0xA1; a <= 0xFE; ++a) {
    v.push_back({0x8E, static_cast<std::uint8_t>(a)});
    for (unsigned b = 0xA1; b <= 0xFE; ++b) {
      v.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
      v.push_back({0x8F, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
    }
  }
  return v;
}

bool private_use(const std::optional<bytes_t>& utf8) {
  // U+E000-U+F8FF: EE 80 80 to EF A3 BF.
  return utf8 && utf8->size() == 3 &&
         ((*utf8)[0] == 0xEE || ((*utf8)[0] == 0xEF && (*utf8)[1] <= 0xA3));
}

std::string show(const std::optional<bytes_t>& b) { return b ? to_hex(*b) : "(none)"; }

const char* const glibc_names[] = {"SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS"};

bool is_euc(const char* name) { return std::strncmp(name, "EUC", 3) == 0; }

TEST(reference_iconv, every_pair_of_names_matches_glibc_on_every_code) {
  for (const char* from : glibc_names)
    for (const char* to : glibc_names) {
      if (std::strcmp(from, to) == 0 || is_euc(from) != is_euc(to)) continue;
      SCOPED_TRACE(std::string{from} + " -> " + to);
      const iconv_t cd = iconv_open(to, from);
      ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << std::strerror(errno);
      vuk::host::conversion mine, reading;
      ASSERT_TRUE(mine.open(to, from)) << mine.error().message;
      ASSERT_TRUE(reading.open("UTF-8", from));
      std::size_t same = 0, user_defined = 0, differences = 0;
      for (const bytes_t& code : every_code(is_euc(from))) {
        const std::optional<bytes_t> theirs = glibc_convert(cd, code);
        const std::optional<bytes_t> got = ours(mine, code);
        if (got == theirs) {
          same += got.has_value();
        } else if (!theirs && private_use(ours(reading, code))) {
          ++user_defined;
        } else if (++differences <= 10) {
          ADD_FAILURE() << to_hex(code) << ": glibc " << show(theirs) << ", ours " << show(got);
        }
      }
      iconv_close(cd);
      EXPECT_EQ(differences, 0u);
      EXPECT_GE(same, 6879u + 128) << "too little converted to compare";
      std::printf("%s -> %s: %zu codes as glibc, %zu user-defined beyond it\n", from, to, same,
                  user_defined);
    }
}

TEST(reference_iconv, a_name_to_itself_validates_every_code) {
  for (const char* name : {"SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS", "sh", "so", "uh"}) {
    SCOPED_TRACE(name);
    vuk::host::conversion same, reading;
    ASSERT_TRUE(same.open(name, name)) << same.error().message;
    ASSERT_TRUE(reading.open("UTF-8", name));
    const iconv_t cd =
        std::strlen(name) > 2 ? iconv_open(name, name) : reinterpret_cast<iconv_t>(-1);
    std::size_t valid = 0, glibc_rewrites = 0;
    for (const bytes_t& code :
         every_code(is_euc(name) || std::strcmp(name, "so") == 0 || std::strcmp(name, "uh") == 0)) {
      const std::optional<bytes_t> got = ours(same, code);
      const bool readable = ours(reading, code).has_value();
      // Valid exactly where the name's reading takes the code, and then unchanged.
      EXPECT_EQ(got.has_value(), readable) << to_hex(code);
      if (got) {
        EXPECT_EQ(*got, code);
        ++valid;
      }
      if (cd != reinterpret_cast<iconv_t>(-1)) {
        const std::optional<bytes_t> theirs = glibc_convert(cd, code);
        if (theirs.has_value() && !private_use(ours(reading, code))) {
          EXPECT_TRUE(got.has_value()) << to_hex(code) << ": glibc takes it";
          glibc_rewrites += theirs != code;
        }
      }
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    EXPECT_GE(valid, 6879u + 128);
    std::printf("%s -> %s: %zu valid codes kept; glibc writes %zu of them otherwise\n", name, name,
                valid, glibc_rewrites);
  }
}

// A stream through a pair in pieces: every input piece size (characters cut between calls) and
// every output room that holds a character (E2BIG, resumed) gives the output of one call, and a
// stop stands at the failing character.
TEST(reference_iconv, pairs_through_unicode_stream_in_any_pieces) {
  // ASCII, kana, the wave dash, SS2 and SS3 codes, 髙 (CP932 FB FC) and a NEC-selected IBM code.
  const struct {
    const char* from;
    const char* to;
    const char* text;
  } cases[] = {
      {"CP932", "SHIFT_JIS", "41 82 A0 B1 5C 7E 81 5F 0D 0A 82 A2"},
      {"SHIFT_JIS", "CP932", "41 82 A0 B1 5C 7E 81 60 0D 0A 82 A2"},
      {"EUC-JP-MS", "EUC-JP", "41 A4 A2 8E B1 8F B0 A1 A1 C1 0A"},
      {"CP932", "CP932", "41 FB FC 82 A0 ED 40 B1 0A"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string{k.from} + " -> " + k.to);
    const bytes_t text = hex(k.text);
    vuk::host::conversion whole;
    ASSERT_TRUE(whole.open(k.to, k.from)) << whole.error().message;
    std::vector<std::uint8_t> want;
    ASSERT_EQ(whole.convert(text, want).code, 0);
    for (std::size_t piece = 1; piece <= 4; ++piece)
      for (std::size_t room = 3; room <= 6; ++room) {  // the longest character fits
        vuk::host::conversion c;
        ASSERT_TRUE(c.open(k.to, k.from));
        EXPECT_EQ(to_hex(convert_in_pieces(c, text, piece, room).out), to_hex(want))
            << "piece " << piece << ", room " << room;
      }
  }
  vuk::host::conversion c;
  ASSERT_TRUE(c.open("SHIFT_JIS", "CP932"));
  std::vector<std::uint8_t> out;
  EXPECT_EQ(c.convert(hex("41 82 A0 87 40 41"), out).code, EILSEQ);
  EXPECT_EQ(to_hex(out), "41 82 A0");
  EXPECT_EQ(c.error().offset, 3u);
  EXPECT_EQ(c.error().err_len, 2u);
  EXPECT_STREQ(c.error().reason, "CP932 87 40 has no code in SHIFT_JIS");
}

}  // namespace
#endif
