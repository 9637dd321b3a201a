// UTF-8 as a source and a target: characters each way, the readings that differ between names,
// invalid UTF-8 refused where it starts, the policies, byte order marks and streaming.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/host/host_support.h"

namespace {

using namespace vuk::test;
using vuk::host::conversion;

// Rows are filled by position, so the order of the fields matters. A row with just four strings
// expects a full conversion with no substitution.
struct utf8_case {
  const char* from;
  const char* to;
  const char* in;
  const char* out;
  int code = 0;
  // Bytes reported from offset on, which can be fewer than the sequence has: E0 80 80 is wrong at
  // its second byte and reports 1, while E3 81 41 has two good bytes and reports 2.
  std::uint64_t err_len = 0;
  // Where the refused or cut character starts, counted in source bytes.
  std::uint64_t offset = 0;
  std::uint64_t substitutions = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// utf8_case. Without it a failing row would print as raw bytes.
void PrintTo(const utf8_case& c, std::ostream* os) {
  *os << c.from << "->" << c.to << " [" << c.in << "]";
}

class utf8_cases : public ::testing::TestWithParam<utf8_case> {};

TEST_P(utf8_cases, ConvertOrStopWhereTheCharacterStarts) {
  const utf8_case& c = GetParam();
  conversion conv;
  const vuk_options basic = rules_options(0);  // subst_char for what the target lacks
  ASSERT_TRUE(conv.open(c.to, c.from, &basic)) << conv.error().message;
  const host_result r = convert_once(conv, hex(c.in));
  // The expected text goes through hex and back so that its spacing cannot cause a mismatch.
  EXPECT_EQ(to_hex(r.out), to_hex(hex(c.out)));
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(r.substitutions, c.substitutions);
  // After a full conversion there is no error position to compare.
  if (c.code != 0) {
    EXPECT_EQ(r.err_len, c.err_len);
    EXPECT_EQ(r.offset, c.offset);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ToUtf8, utf8_cases, ::testing::Values(
    utf8_case{"sj", "UTF-8", "41 82 A0", "41 E3 81 82"},
    utf8_case{"SHIFT_JIS", "utf-8", "5C 7E", "C2 A5 E2 80 BE"},           // glibc: JIS X 0201
    utf8_case{"CP932", "UTF8", "5C 7E 81 60", "5C 7E EF BD 9E"},          // U+FF5E
    utf8_case{"sj", "UTF-8", "81 60", "E3 80 9C"},                        // U+301C
    utf8_case{"ms", "UTF-8", "87 40 FA 40 ED 40", "E2 91 A0 E2 85 B0 E7 BA 8A"},
    utf8_case{"sj", "UTF-8", "87 40", "3F", 0, 0, 0, 1},                  // not in SHIFT_JIS
    utf8_case{"sj", "UTF-8", "F0 40 F9 FC", "EE 80 80 EE 9D 97"},         // the area, as CP932
    utf8_case{"sh", "UTF-8", "B1 DF", "EF BD B1 EF BE 9F"},
    utf8_case{"uj", "UTF-8", "8E B1 A4 A2 8F B0 A1", "EF BD B1 E3 81 82 E4 B8 82"},
    utf8_case{"EUC-JP", "UTF-8", "8F A2 B7 A1 C1", "EF BD 9E E3 80 9C"},
    utf8_case{"uj", "UTF-8", "F5 A1 8F F5 A1", "EE 80 80 EE 8E AC"},     // as EUC-JP-MS
    utf8_case{"uj", "UTF-8", "AD A1", "3F", 0, 0, 0, 1},                  // NEC row 13
    utf8_case{"EUC-JP-MS", "UTF-8", "AD A1 A1 C1", "E2 91 A0 EF BD 9E"},
    utf8_case{"uj", "UTF-8", "80 9F", "C2 80 C2 9F"},                     // C1 bytes
    utf8_case{"uh", "UTF-8", "8F B0 A1 41", "3F 41", 0, 0, 0, 1},         // SS3 substituted
    utf8_case{"so", "UTF-8", "41 8F B0 A1", "41", EILSEQ, 1, 1},          // SS3 refused
    utf8_case{"so", "UTF-8", "A4 A2 8E", "E3 81 82", EINVAL, 1, 2},
    utf8_case{"uj", "UTF-8", "8E E0", "", EILSEQ, 2, 0},                  // not a kana byte
    utf8_case{"uj", "UTF-8", "8F B0", "", EINVAL, 2, 0},
    utf8_case{"sj", "UTF-8", "41 82", "41", EINVAL, 1, 1},
    utf8_case{"sj", "UTF-8", "82 7F", "", EILSEQ, 2, 0},
    utf8_case{"sj", "UTF-8", "41 A0", "41", EILSEQ, 1, 1},
    utf8_case{"sj", "UTF-8", "EF BB BF", "3F EF BD BF", 0, 0, 0, 1}       // no BOM in sj
));

// Several characters may share one code, so these rows do not all reverse those above: both 5C and
// C2 A5 go to 5C in SHIFT_JIS, which reads back as C2 A5. A cut sequence gives EINVAL, as more
// input could complete it, while a broken one gives EILSEQ.
INSTANTIATE_TEST_SUITE_P(FromUtf8, utf8_cases, ::testing::Values(
    utf8_case{"UTF-8", "sj", "41 E3 81 82", "41 82 A0"},
    utf8_case{"UTF-8", "sj", "EF BB BF 41", "41"},                         // BOM dropped
    utf8_case{"UTF-8", "sj", "41 EF BB BF", "41 3F", 0, 0, 0, 1},          // U+FEFF later on
    utf8_case{"UTF-8", "SHIFT_JIS", "5C C2 A5 7E E2 80 BE", "5C 5C 7E 7E"},
    utf8_case{"UTF-8", "CP932", "EF BD 9E E3 80 9C E2 80 96", "81 60 81 60 81 61"},
    utf8_case{"UTF-8", "CP932", "E2 85 B0 E2 88 92", "FA 40 81 7C"},      // glibc's choices
    utf8_case{"UTF-8", "ms", "E2 89 92 E2 91 A0", "81 E0 87 40"},
    utf8_case{"UTF-8", "EUC-JP", "EF BD 9E E3 80 9C", "8F A2 B7 A1 C1"},
    utf8_case{"UTF-8", "EUC-JP-MS", "EF BD 9E E2 91 A0", "A1 C1 AD A1"},
    utf8_case{"UTF-8", "uj", "E2 91 A0", "3F", 0, 0, 0, 1},
    utf8_case{"UTF-8", "so", "EF BD 9E E4 B8 82", "3F 3F", 0, 0, 0, 2},    // SS3 only in EUC-JP
    utf8_case{"UTF-8", "uj", "EF BD B1 EE 8E AC", "8E B1 8F F5 A1"},
    utf8_case{"UTF-8", "sj", "F0 9F 98 80", "3F", 0, 0, 0, 1},             // past the BMP
    utf8_case{"UTF-8", "sj", "41 C0 AF", "41", EILSEQ, 1, 1},              // overlong
    utf8_case{"UTF-8", "sj", "E0 80 80", "", EILSEQ, 1, 0},                // overlong
    utf8_case{"UTF-8", "sj", "ED A0 80", "", EILSEQ, 1, 0},                // surrogate
    utf8_case{"UTF-8", "sj", "F4 90 80 80", "", EILSEQ, 1, 0},             // past U+10FFFF
    utf8_case{"UTF-8", "sj", "F5 80 80 80", "", EILSEQ, 1, 0},
    utf8_case{"UTF-8", "sj", "80", "", EILSEQ, 1, 0},                      // a lone trail
    utf8_case{"UTF-8", "sj", "E3 81 41", "", EILSEQ, 2, 0},                // broken after 2
    utf8_case{"UTF-8", "sj", "41 E3 81", "41", EINVAL, 2, 1},              // cut at the end
    utf8_case{"UTF-8", "UTF-8", "EF BB BF E3 81 82 F0 9F 98 80", "E3 81 82 F0 9F 98 80"},
    utf8_case{"UTF-8", "UTF-8", "E3 81 82 ED BF BF", "E3 81 82", EILSEQ, 1, 3}
));
// clang-format on

vuk_options policy(std::uint32_t p) {
  vuk_options o;
  // Must come before the two assignments, which change the defaults it sets.
  vuk_options_init(&o);
  o.extended = 1;
  o.subst_policy = p;
  return o;
}

TEST(Utf8Policy, EachPolicyAsTheExtendedConvertersHaveIt) {
  struct row {
    const char* from;
    const char* to;
    vuk_options options;
    const char* in;
    const char* out;
    int code;
  };
  vuk_options kana = policy(SP_SUB_BYTE);
  kana.subst_byte = 0xA5;
  kana.subst_byte_kind = SUBST_KIND_KANA;
  vuk_options str = policy(SP_SUB_STRING);
  std::memcpy(str.subst_string, "\xC2\xA4", 3);
  vuk_options euc_str = policy(SP_SUB_STRING);
  std::memcpy(euc_str.subst_string, "\xA2\xAE", 3);
  const row rows[] = {
      // The SS3 characters that uh takes have no reading.
      {"uh", "UTF-8", policy(SP_REFUSE), "41 8F A1 A1", "41", EILSEQ},
      {"uh", "UTF-8", policy(SP_SKIP), "8F A1 A1 41", "41", 0},
      {"uh", "UTF-8", kana, "8F A1 A1", "EF BD A5", 0},
      {"uh", "UTF-8", str, "8F A1 A1", "C2 A4", 0},
      {"UTF-8", "uj", kana, "E2 91 A0", "8E A5", 0},
      {"UTF-8", "uj", euc_str, "E2 91 A0 C2 80", "A2 AE 80", 0},  // U+0080 is a C1 byte
      {"UTF-8", "so", euc_str, "F0 9F 98 80 E2 91 A0", "A2 AE A2 AE", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string{r.from} + "->" + r.to + " [" + r.in + "]");
    conversion conv;
    ASSERT_TRUE(conv.open(r.to, r.from, &r.options)) << conv.error().message;
    const host_result h = convert_once(conv, hex(r.in));
    EXPECT_EQ(to_hex(h.out), to_hex(hex(r.out)));
    EXPECT_EQ(h.code, r.code);
    if (r.code != 0) {
      EXPECT_EQ(h.module_err_no, CV_EREFUSED);
    }
  }
  // A code that SHIFT_JIS leaves empty (NEC row 13) is invalid input, whatever the policy, as
  // between the two families; it went to the policy.
  for (const vuk_options& o : {policy(SP_SKIP), str}) {
    conversion conv;
    ASSERT_TRUE(conv.open("UTF-8", "SHIFT_JIS", &o)) << conv.error().message;
    const host_result h = convert_once(conv, hex("41 87 40 41"));
    EXPECT_EQ(to_hex(h.out), "41");
    EXPECT_EQ(h.code, EILSEQ);
    EXPECT_EQ(h.module_err_no, CV_EILSEQ);
    EXPECT_EQ(h.err_len, 2u);
  }
  // So are uh's empty two-byte codes (rows 9 to 15, NEC row 13 among them), while the SS3
  // characters that it takes without a reading stay the policy's (above): the two are told
  // apart by their length.
  for (const vuk_options& o : {policy(SP_REFUSE), policy(SP_SUB_CHAR), str}) {
    for (const char* empty : {"A9 A1", "AD A1", "AF FE"}) {
      SCOPED_TRACE(std::string{"uh "} + empty);
      conversion conv;
      ASSERT_TRUE(conv.open("UTF-8", "uh", &o)) << conv.error().message;
      const host_result h = convert_once(conv, hex(std::string{"A4 A2 "} + empty + " 41"));
      EXPECT_EQ(to_hex(h.out), "E3 81 82");
      EXPECT_EQ(h.code, EILSEQ);
      EXPECT_EQ(h.module_err_no, CV_EILSEQ);
      EXPECT_EQ(h.err_len, 2u);
      EXPECT_EQ(h.offset, 2u);
    }
  }
}

TEST(Utf8Open, RefusesWhatCannotApplyToUtf8) {
  vuk_options o = rules_options(0);
  // The value would be written as a single byte, and in UTF-8 a byte from 80 up cannot stand
  // alone.
  o.subst_char = 0xA5;  // no character of UTF-8
  EXPECT_EQ(vuk_open("UTF-8", "sj", &o, nullptr), nullptr);
  // Starting again from the defaults leaves each refusal with a single cause; a leftover setting
  // could hide that the next one is accepted.
  vuk_options_init(&o);
  // The target comes first in the call, so this asks for a mark in front of Shift-JIS output.
  o.utf8_bom = 1;
  EXPECT_EQ(vuk_open("sj", "UTF-8", &o, nullptr), nullptr);
  vuk_options_init(&o);
  o.set_udc = 1;
  EXPECT_EQ(vuk_open("UTF-8", "sj", &o, nullptr), nullptr);
  vuk_error e{};
  EXPECT_EQ(vuk_open("UTF-8", "latin1", nullptr, &e), nullptr);
  EXPECT_EQ(e.code, EINVAL);
  // The message has to name the set that is unknown, not the valid one beside it.
  EXPECT_NE(std::string{e.message}.find("unknown code set 'latin1'"), std::string::npos);
  EXPECT_TRUE(vuk_pair_exists("UTF-8", "EUC-JP-MS"));
  EXPECT_TRUE(vuk_pair_exists("sh", "utf8"));
  EXPECT_FALSE(vuk_pair_exists("UTF-8", "latin1"));
  // Carriage return is 0D and the hyphen is 2D, which differ just in bit 20, the bit that also
  // separates upper from lower case. Folding by setting that bit on each byte would take this name
  // for UTF-8.
  EXPECT_FALSE(vuk_pair_exists("UTF\r8", "sj"));  // case folds letters only
}

TEST(Utf8Bom, WrittenOnRequestOnlyOnceEvenForEmptyInput) {
  vuk_options o;
  vuk_options_init(&o);
  o.utf8_bom = 1;
  conversion conv;
  ASSERT_TRUE(conv.open("UTF-8", "sj", &o));
  std::uint8_t room[8] = {};
  const std::uint8_t in[] = {0x82, 0xA0};
  const std::uint8_t* p = in;
  std::size_t p_left = sizeof in;
  std::uint8_t* q = room;
  // The mark is three bytes long, so this call must stop before it reads any input or writes part
  // of the mark.
  std::size_t q_left = 2;  // no room for the mark
  EXPECT_EQ(vuk_convert(conv.get(), &p, &p_left, &q, &q_left), static_cast<size_t>(-1));
  EXPECT_EQ(errno, E2BIG);
  EXPECT_EQ(p_left, sizeof in);
  // The same converter goes on with the same pointers. The mark is still owed after the failed
  // call, and it comes out once, before the character: 3 + 3 bytes.
  q_left = sizeof room;
  EXPECT_EQ(vuk_convert(conv.get(), &p, &p_left, &q, &q_left), 0u);
  EXPECT_EQ(to_hex({room, static_cast<std::size_t>(q - room)}), "EF BB BF E3 81 82");

  conversion empty;
  ASSERT_TRUE(empty.open("UTF-8", "UTF-8", &o));
  q = room;
  q_left = sizeof room;
  // A call with null input ends the stream, as with iconv. The first one writes the mark and the
  // second must add nothing, hence 3 bytes in all.
  EXPECT_EQ(vuk_convert(empty.get(), nullptr, nullptr, &q, &q_left), 0u);
  EXPECT_EQ(vuk_convert(empty.get(), nullptr, nullptr, &q, &q_left), 0u);
  EXPECT_EQ(q - room, 3);
}

// A character cut by the end of one read is converted whole with the next, and offsets count
// from the start of the stream; a mark is dropped only there.
TEST(Utf8Streaming, CarriesACutCharacterAndCountsOffsetsFromTheStart) {
  for (const char* to : {"sj", "UTF-8"}) {
    SCOPED_TRACE(to);
    conversion conv;
    const vuk_options basic = rules_options(0);
    ASSERT_TRUE(conv.open(to, "UTF-8", &basic));
    // The mark, U+3042, a second U+FEFF and an invalid byte. Nine bytes precede the FF, which
    // gives the offset expected below.
    const bytes_t in = hex("EF BB BF E3 81 82 EF BB BF FF");
    bytes_t out;
    std::size_t done = 0;
    int code = 0;
    // One byte more at each call, as a reader that gets the input in dribbles.
    for (std::size_t end = 1; end <= in.size() && code != EILSEQ; ++end) {
      // The span starts at the first byte not yet consumed, so a cut character is offered again
      // with one byte more: E3, then E3 81, then E3 81 82. Moving done by anything but r.consumed
      // would lose or repeat bytes.
      const vuk::host::convert_result r =
          conv.convert(std::span{in}.subspan(done, end - done), out);
      done += r.consumed;
      code = r.code;
    }
    EXPECT_EQ(code, EILSEQ);
    EXPECT_EQ(conv.error().offset, 9u);
    // The second U+FEFF is an ordinary character: Shift-JIS lacks it and takes the substitute 3F,
    // while UTF-8 keeps it. The first one leaves no trace in either, although it arrived one byte
    // at a time.
    EXPECT_EQ(to_hex(out), std::string{to} == "sj" ? "82 A0 3F" : "E3 81 82 EF BB BF");
  }
}

}  // namespace
#endif
