// UTF-16's edge cases against glibc iconv(3) on this machine: byte order marks read and
// written, surrogate pairs, unpaired surrogates (invalid where glibc stops), a unit or pair cut
// at the end (incomplete), with every code set and UTF-8 on the other side. Each case is one
// whole input through both; the output, the error and its position must agree. Then the same
// texts in every piece size and output room, which must give the output of one call.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/vukhost.hpp"
#include "tests/host/host_support.h"
#include "tests/support/vuk_test.h"

namespace {

using namespace vuk::test;

struct outcome {
  bytes_t out;
  int code = 0;
  std::size_t at = 0;  // where it stopped (the input's end when it did not)
};

outcome glibc_whole(const char* to, const char* from, const bytes_t& in) {
  outcome o;
  const iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
  if (cd == reinterpret_cast<iconv_t>(-1)) return o;
  bytes_t src = in;
  std::vector<char> out(4 * in.size() + 16);
  char* ip = reinterpret_cast<char*>(src.data());
  char* op = out.data();
  std::size_t in_left = src.size(), out_left = out.size();
  if (iconv(cd, &ip, &in_left, &op, &out_left) == static_cast<std::size_t>(-1)) o.code = errno;
  if (o.code == 0) iconv(cd, nullptr, nullptr, &op, &out_left);
  iconv_close(cd);
  o.out.assign(out.data(), op);
  o.at = in.size() - in_left;
  return o;
}

outcome ours_whole(const char* to, const char* from, const bytes_t& in) {
  outcome o;
  vuk::host::conversion c;
  EXPECT_TRUE(c.open(to, from)) << c.error().message;
  const vuk::host::convert_result r = c.convert(in, o.out);
  o.code = r.code;
  o.at = r.consumed;
  if (r.code != 0) {
    EXPECT_EQ(c.error().offset, r.consumed);
  }
  return o;
}

struct utf16_case {
  const char* from;
  const char* to;
  const char* text;  // hex
  int code;          // what both must say: 0, EILSEQ or EINVAL
};

// clang-format off
const utf16_case cases[] = {
    {"UTF-16LE", "UTF-8", "61 00 3D D8 00 DE 62 00", 0},            // a, U+1F600, b
    {"UTF-16BE", "UTF-8", "00 61 D8 3D DE 00 00 62", 0},
    {"UTF-16LE", "UTF-8", "61 00 3D D8 62 00", EILSEQ},             // a high surrogate alone
    {"UTF-16LE", "UTF-8", "61 00 00 DE 62 00", EILSEQ},             // a low surrogate alone
    {"UTF-16BE", "UTF-8", "00 61 D8 3D D8 3D DE 00", EILSEQ},       // a high one, then a pair
    {"UTF-16LE", "UTF-8", "61 00 62", EINVAL},                      // an odd byte at the end
    {"UTF-16LE", "UTF-8", "61 00 3D D8", EINVAL},                   // a pair cut after its high
    {"UTF-16LE", "UTF-8", "61 00 3D D8 00", EINVAL},
    {"UTF-16", "UTF-8", "FE FF 00 61 30 42", 0},                    // the mark: big-endian
    {"UTF-16", "UTF-8", "FF FE 61 00 42 30", 0},                    // little-endian
    {"UTF-16", "UTF-8", "61 00 42 30", 0},                          // none: little-endian
    {"UTF-16", "UTF-8", "FF FE 61 00 FF FE FE FF", 0},              // later ones are characters
    {"UTF-16", "UTF-8", "FE", EINVAL},
    {"UTF-16LE", "UTF-8", "FF FE 61 00", 0},                        // U+FEFF, kept
    {"UTF-16BE", "UTF-16LE", "00 61 D8 3D DE 00 FE FF", 0},
    {"UTF-16", "UTF-16", "FE FF 00 61 D8 3D DE 00", 0},             // written little-endian
    {"UTF-8", "UTF-16", "61 E3 81 82 F0 9F 98 80 0A", 0},           // FF FE, then little-endian
    {"UTF-8", "UTF-16", "F0 9F 98 80 61", 0},                       // mark and pair: 6 bytes
    {"UTF-8", "UTF-16BE", "EF BB BF 61", 0},                        // UTF-8's mark is U+FEFF
    {"UTF-8", "UTF-16", "", 0},                                     // nothing, not even a mark
    {"UTF-8", "UTF-16", "FF 61", EILSEQ},                           // no mark before the stop
    {"UTF-8", "UTF-16LE", "61 ED A0 80", EILSEQ},                   // a surrogate in UTF-8
    {"UTF-8", "UTF-16LE", "61 E3 81", EINVAL},
    {"SHIFT_JIS", "UTF-16LE", "5C 7E 81 5F 82 A0 B1 0D 0A", 0},     // ¥ ‾, ＼, あ, ｱ
    {"CP932", "UTF-16BE", "5C 7E 81 60 87 40 FA 40 ED 40", 0},      // \ ~, ～, NEC and IBM
    {"CP932", "UTF-16", "82 A0 82", EINVAL},
    {"CP932", "UTF-16", "82 A0 82 20", EILSEQ},
    {"EUC-JP", "UTF-16LE", "A4 A2 8E B1 8F B0 A1 0A", 0},           // SS2 and SS3
    {"EUC-JP-MS", "UTF-16BE", "AD A1 8F F3 F3 A1 C1", 0},
    {"UTF-16LE", "SHIFT_JIS", "42 30 A5 00 3E 20 0A 00", 0},         // あ ¥ ‾
    {"UTF-16LE", "SHIFT_JIS", "42 30 5C 00", 0},                    // \ one-way, as glibc writes it
    {"UTF-16BE", "CP932", "00 5C FF 5E 21 60", 0},                  // \ ～ Ⅰ
    {"UTF-16LE", "EUC-JP", "42 30 3D D8 00 DE", EILSEQ},            // U+1F600: no code
    {"UTF-16BE", "EUC-JP", "4E 02 FF 61", 0},                       // 丂 (SS3), ｡ (SS2)
    {"UTF-16BE", "EUC-JP-MS", "30 42 DC 00", EILSEQ},
    {"UTF-16", "CP932", "FE FF 30 42 00 5C", 0},
};
// clang-format on

TEST(utf16_reference, each_case_as_glibc_converts_it) {
  for (const utf16_case& k : cases) {
    SCOPED_TRACE(std::string{k.from} + " -> " + k.to + ": " + k.text);
    const bytes_t in = hex(k.text);
    const outcome theirs = glibc_whole(k.to, k.from, in);
    const outcome mine = ours_whole(k.to, k.from, in);
    EXPECT_EQ(theirs.code, k.code) << "the case is not what glibc does";
    EXPECT_EQ(mine.code, theirs.code);
    EXPECT_EQ(to_hex(mine.out), to_hex(theirs.out));
    EXPECT_EQ(mine.at, theirs.at);
  }
}

// Every piece size (a unit, a pair or a mark cut between calls) and every output room that
// holds the longest piece of output (E2BIG, resumed) gives the output of one call.
TEST(utf16_reference, any_pieces_give_the_output_of_one_call) {
  for (const utf16_case& k : cases) {
    if (k.code != 0) continue;
    SCOPED_TRACE(std::string{k.from} + " -> " + k.to + ": " + k.text);
    const bytes_t text = hex(k.text);
    const outcome whole = ours_whole(k.to, k.from, text);
    for (std::size_t piece = 1; piece <= 5; ++piece)
      for (std::size_t room = 4; room <= 7; ++room) {
        vuk::host::conversion c;
        ASSERT_TRUE(c.open(k.to, k.from));
        const pieces_result got = convert_in_pieces(c, text, piece, room);
        EXPECT_EQ(got.consumed, text.size());
        EXPECT_EQ(to_hex(got.out), to_hex(whole.out)) << "piece " << piece << ", room " << room;
      }
  }
}

TEST(utf16_reference, a_stop_names_the_units_and_where_they_stand) {
  const struct {
    const char* from;
    const char* to;
    const char* text;
    std::uint64_t offset;
    std::uint64_t err_len;
    const char* reason;
  } stops[] = {
      {"UTF-16LE", "UTF-8", "61 00 3D D8 62 00", 2, 2, "invalid input 3D D8"},
      {"UTF-16BE", "SHIFT_JIS", "00 61 D8 3D DE 00", 2, 4,
       "UTF-16BE D8 3D DE 00 has no code in SHIFT_JIS"},
      {"UTF-16", "EUC-JP", "FE FF 30 42 00 5C 00", 6, 1, "the input ends inside the character 00"},
      {"CP932", "UTF-16LE", "41 82", 1, 1, "the input ends inside the character 82"},
  };
  for (const auto& k : stops) {
    SCOPED_TRACE(std::string{k.from} + " -> " + k.to + ": " + k.text);
    vuk::host::conversion c;
    ASSERT_TRUE(c.open(k.to, k.from)) << c.error().message;
    bytes_t out;
    EXPECT_NE(c.convert(hex(k.text), out).code, 0);
    EXPECT_EQ(c.error().offset, k.offset);
    EXPECT_EQ(c.error().err_len, k.err_len);
    EXPECT_STREQ(c.error().reason, k.reason);
  }
}

}  // namespace
#endif
