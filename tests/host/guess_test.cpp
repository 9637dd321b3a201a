// Guessing the code set: each candidate from a line of its own, the vendor member named only
// on codes the plain one lacks, ties and empty input left undecided.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>

#include <string>

#include "host/guess.h"
#include "tests/support/vuk_test.h"

namespace {

using vuk::test::hex;

struct guess_case {
  const char* text;  // hex
  const char* name;
  bool decided;
  unsigned flags = 0;  // 1: a prefix; 2: the short names too
};

// Without a byte order mark UTF-16 is named only where the whole text reads as it, with ASCII
// units to show the byte order: what other readings make of these bytes is theirs.
TEST(Guess, NamesUtf16WithoutAMarkOnlyOnEvidence) {
  for (const char* text : {
           "41 00 42 30 0A 00 3D D8",  // whole: a high surrogate with no low one
           "41 00 42 00 00 DE",        // a low surrogate alone
           "41 00 42 00 43",           // an odd byte at the end
           "41 00 01 00 42 00",        // a control
           "41 00 E3 81",              // one ASCII unit
           "42 30 44 30 46 30",        // あいう: no zero byte
           "E5 65 2C 67",              // 日本
           "00 41 42 00 43 00",        // zero bytes on both sides
       }) {
    SCOPED_TRACE(text);
    const auto bytes = hex(text);
    const vuk::host::guess_result g = vuk::host::guess_code_set(bytes, {});
    EXPECT_FALSE(g.name.starts_with("UTF-16")) << g.evidence;
  }
}

TEST(Guess, NamesTheCodeSetOrSaysItCannot) {
  // clang-format off
  const guess_case cases[] = {
      {"", "", false},
      {"41 42 0A", "ASCII", true},
      {"FF FE 41 00", "UTF-16", true},                                     // the mark tells
      {"FE FF 00 41", "UTF-16", true},
      {"41 00 42 00 0D 00 0A 00", "UTF-16LE", true},                       // ASCII's zero bytes
      {"00 41 00 42 00 0A", "UTF-16BE", true},
      {"41 00 42 30 0A 00 3D D8 00 DE", "UTF-16LE", true},                 // あ, a pair
      {"41 00 42 30 0A 00 3D D8", "UTF-16LE", true, 1},                    // cut by the prefix
      {"EF BB BF 41", "UTF-8", true},                                      // the mark alone
      {"E3 81 82 E3 81 84 E3 81 86", "UTF-8", true},                       // あいう
      {"82 A0 82 A2 82 A4", "CP932", true},                                // as Windows wrote it
      {"82 A0 87 40", "CP932", true},                                      // NEC row 13
      {"82 A0 FA 40", "CP932", true},                                      // IBM extension
      {"A4 A2 A4 A4 A4 A6", "EUC-JP", true},
      {"A4 A2 AD A1", "EUC-JP-MS", true},                                  // NEC row 13
      {"A4 A2 A4 A4 A4 A6", "so", true, 2},
      {"A4 A2 8F B0 A1", "EUC-JP", true, 2},                               // SS3: not so
      {"82 A0 82 A2 82 A4", "sh", true, 2},
      {"E3 81 82 E3 81 84 E3", "UTF-8", true, 1},                          // cut by the prefix
      {"E3 81 82 E3 81 84 E3", "", false},                                 // whole: cut in all
      {"E0 DC", "", false},                                                // 2 readings, 1 kanji
      {"FF FF 80", "", false},                                             // nothing reads it
      // A code empty in both members is no code of either: not one that only SHIFT_JIS has, so
      // the text stays what Windows wrote.
      {"82 A0 82 A2 82 A4 82 A6 82 A8 81 AD", "CP932", true},
      {"A4 A2 A4 A4 A4 A6 A4 A8 A4 AA A9 A1", "EUC-JP", true},
  };
  // clang-format on
  for (const guess_case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto text = hex(c.text);
    const vuk::host::guess_result g = vuk::host::guess_code_set(
        text, {.at_end = (c.flags & 1) == 0, .short_names = (c.flags & 2) != 0});
    EXPECT_EQ(g.decided, c.decided) << g.evidence;
    if (c.decided) {
      EXPECT_EQ(g.name, c.name);
    }
    EXPECT_FALSE(g.evidence.empty());
  }
}

// Plain Shift-JIS text was named SHIFT_JIS, whose 0x5C and 0x7E are read as U+00A5 and U+203E:
// a Windows path came out of -f auto with yen signs. It is read as CP932, and the guess says why.
TEST(Guess, ShiftJisTextIsReadAsWindowsWroteIt) {
  // C:\文書 ~/メモ
  const auto text = hex("43 3A 5C 95 B6 8F 91 20 7E 2F 83 81 83 82 0D 0A");
  const vuk::host::guess_result g = vuk::host::guess_code_set(text, {});
  EXPECT_TRUE(g.decided);
  EXPECT_EQ(g.name, "CP932");
  EXPECT_NE(g.evidence.find("read as CP932, the Shift-JIS that Windows writes (0x5C and 0x7E are "
                            "\\ and ~), since no code only SHIFT_JIS has is present"),
            std::string::npos)
      << g.evidence;
  // The short names give the narrowest form that holds the bytes, as before.
  EXPECT_EQ(vuk::host::guess_code_set(text, {.short_names = true}).name, "sh");
}

TEST(Guess, EvidenceCountsTheVendorCodesAndWhereOthersFail) {
  const auto text = hex("82 A0 87 40 87 41 0A");
  const vuk::host::guess_result g = vuk::host::guess_code_set(text, {});
  EXPECT_EQ(g.name, "CP932");
  EXPECT_NE(g.evidence.find("3 multi-byte characters, 2 NEC row-13 codes"), std::string::npos)
      << g.evidence;
  EXPECT_NE(g.evidence.find("not valid UTF-8 at byte 0"), std::string::npos) << g.evidence;
  EXPECT_GT(g.confidence, 0);
}

}  // namespace
#endif
