// The UTF-8 directions of the four glibc code sets against the committed dumps of glibc iconv:
// every code toward UTF-8, and every Unicode scalar value from it, so that the encoder's one-way
// mappings (a character written as a code that reads back as another, U+2014 to 81 5C in CP932)
// are compared too. Nothing may differ, and nothing is added: the user-defined area that
// glibc's SHIFT_JIS and EUC-JP lack is theirs only on the forms' rules (VUK_BASIC, VUK_RULES).
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "tests/host/host_support.h"

namespace {

using namespace vuk::test;
using vuk::host::conversion;

// The two ways are kept apart because they need not be inverses: several codes may decode to one
// character, which encode maps to a single code.
struct dump {
  std::map<bytes_t, std::uint32_t, vuk::test::bytes_less> decode;
  std::map<std::uint32_t, bytes_t> encode;  // absent: glibc refuses the character
};

// A line that starts with U+ fills encode and any other fills decode, so "82A0 U+3042" becomes
// decode[{82, A0}] = 0x3042. A file that cannot be opened gives an empty dump rather than an
// error, so the caller has to check for that.
dump read_dump(const std::string& name) {
  dump d;
  std::ifstream f{VUK_CONVERTER_SOURCE_DIR "/../data/iconv/" + name + ".txt"};
  std::string a, b;
  for (std::string line; std::getline(f, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields{line};
    fields >> a >> b;
    // Takes the digits two at a time with no separators: "82A0" is read at 0 and 2.
    const auto bytes = [](const std::string& h) {
      bytes_t v;
      for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        v.push_back(static_cast<std::uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
      return v;
    };
    if (a.rfind("U+", 0) == 0)
      d.encode[static_cast<std::uint32_t>(std::stoul(a.substr(2), nullptr, 16))] = bytes(b);
    else
      d.decode[bytes(a)] = static_cast<std::uint32_t>(std::stoul(b.substr(2), nullptr, 16));
  }
  return d;
}

bytes_t utf8_of(std::uint32_t cp) {
  const auto u8 = [](std::uint32_t v) { return static_cast<std::uint8_t>(v); };
  if (cp < 0x80) return {u8(cp)};
  if (cp < 0x800) return {u8(0xC0 | cp >> 6), u8(0x80 | (cp & 0x3F))};
  if (cp < 0x10000)
    return {u8(0xE0 | cp >> 12), u8(0x80 | ((cp >> 6) & 0x3F)), u8(0x80 | (cp & 0x3F))};
  return {u8(0xF0 | cp >> 18), u8(0x80 | ((cp >> 12) & 0x3F)), u8(0x80 | ((cp >> 6) & 0x3F)),
          u8(0x80 | (cp & 0x3F))};
}

// Every Unicode scalar value: U+0000 to U+10FFFF but the surrogates.
std::vector<std::uint32_t> every_scalar_value() {
  std::vector<std::uint32_t> all;
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp)
    if (cp < 0xD800 || cp > 0xDFFF) all.push_back(cp);
  return all;
}

struct counts {
  int same = 0, refused_by_both = 0, one_way = 0, differing = 0;
};

// The bytes of one conversion of `in`, or nothing when it stops.
std::optional<bytes_t> converted(conversion& c, const bytes_t& in) {
  std::uint8_t out[16];
  const vuk::host::convert_result r = c.convert(in, std::span{out});
  if (r.code != 0) return std::nullopt;
  return bytes_t(out, out + r.written);
}

class unicode_repertoire : public ::testing::TestWithParam<const char*> {};

TEST_P(unicode_repertoire, EveryCodeAndCharacterAsGlibcConvertsIt) {
  const std::string name = GetParam();
  const bool euc = name.rfind("EUC", 0) == 0;
  const dump d = read_dump(name);
  ASSERT_FALSE(d.decode.empty());

  vuk_options strict;
  vuk_options_init(&strict);
  strict.extended = 1;
  strict.subst_policy = SP_REFUSE;
  conversion decoder, encoder;
  ASSERT_TRUE(decoder.open("UTF-8", name.c_str(), &strict));
  ASSERT_TRUE(encoder.open(name.c_str(), "UTF-8", &strict));

  counts to_utf8, from_utf8;
  const auto differ = [](counts& n, const std::string& what) {
    if (n.differing++ < 20) ADD_FAILURE() << what;
  };
  for (const bytes_t& code : candidate_codes(euc)) {
    const std::optional<bytes_t> r = converted(decoder, code);
    const auto want = d.decode.find(code);
    if (want != d.decode.end()) {
      if (r == utf8_of(want->second))
        to_utf8.same++;
      else
        differ(to_utf8, name + " " + to_hex(code) + " gives " + (r ? to_hex(*r) : "a stop"));
    } else if (!r) {
      to_utf8.refused_by_both++;
    } else {
      differ(to_utf8, name + " " + to_hex(code) + " glibc refuses; gives " + to_hex(*r));
    }
  }
  for (std::uint32_t cp : every_scalar_value()) {
    const std::optional<bytes_t> r = converted(encoder, utf8_of(cp));
    const auto want = d.encode.find(cp);
    std::ostringstream u;
    u << name << " U+" << std::hex << std::uppercase << cp;
    if (want != d.encode.end()) {
      if (r == want->second) {
        from_utf8.same++;
        const auto back = d.decode.find(want->second);
        if (back == d.decode.end() || back->second != cp) from_utf8.one_way++;
      } else {
        differ(from_utf8, u.str() + " gives " + (r ? to_hex(*r) : "a stop") + ", glibc " +
                              to_hex(want->second));
      }
    } else if (!r) {
      from_utf8.refused_by_both++;
    } else {
      differ(from_utf8, u.str() + " glibc refuses; gives " + to_hex(*r));
    }
  }
  for (const auto& [way, c] : {std::pair{"to UTF-8", to_utf8}, std::pair{"from UTF-8", from_utf8}})
    std::printf("%-9s %-10s: %5d identical (%d of them one-way), %7d refused by both, "
                "%d differing\n",
                name.c_str(), way, c.same, c.one_way, c.refused_by_both, c.differing);
  EXPECT_EQ(to_utf8.differing + from_utf8.differing, 0);
  // Each of the four writes some character as a code that reads back as another (SHIFT_JIS
  // U+005C to 5C, which reads as U+00A5; CP932 U+2014 to 81 5C, which reads as U+2015).
  EXPECT_GT(from_utf8.one_way, 0);
}

// The user-defined area, U+E000-U+E757 in Unicode: CP932's and EUC-JP-MS's both ways, and
// sh's and so's; SHIFT_JIS and EUC-JP hold none (a code of the area is invalid input, a
// character of it has no code), but their forms sj and uj do, on the forms' rules. `area`
// gives the codes of the area that a name holds, in the order of their characters.
std::vector<bytes_t> sjis_area() {
  std::vector<bytes_t> codes;
  for (unsigned lead = 0xF0; lead <= 0xF9; ++lead)
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
      if (trail != 0x7F)
        codes.push_back({static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)});
  return codes;
}

std::vector<bytes_t> euc_area(bool two_byte_rows, bool ss3_rows) {
  std::vector<bytes_t> codes;
  for (const bool ss3 : {false, true})
    for (unsigned row = 0xF5; row <= 0xFE; ++row)
      for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
        const auto r = static_cast<std::uint8_t>(row), c = static_cast<std::uint8_t>(cell);
        if (ss3 ? ss3_rows : two_byte_rows)
          codes.push_back(ss3 ? bytes_t{0x8F, r, c} : bytes_t{r, c});
      }
  return codes;
}

TEST(UnicodeRepertoire, TheUserDefinedAreaWhereTheNameOrTheFormHoldsIt) {
  struct row {
    const char* name;
    int extended;
    std::vector<bytes_t> codes;  // the codes of the area it holds; empty: none
  };
  const std::vector<row> rows{
      {"SHIFT_JIS", VUK_NAMED, {}},
      {"SHIFT_JIS", VUK_BASIC, sjis_area()},
      {"SHIFT_JIS", VUK_RULES, sjis_area()},
      {"sj", VUK_NAMED, {}},
      {"sj", VUK_BASIC, sjis_area()},
      {"EUC-JP", VUK_NAMED, {}},
      {"EUC-JP", VUK_BASIC, euc_area(true, true)},
      {"uj", VUK_RULES, euc_area(true, true)},
      {"CP932", VUK_NAMED, sjis_area()},
      {"EUC-JP-MS", VUK_NAMED, euc_area(true, true)},
      {"sh", VUK_NAMED, sjis_area()},
      {"so", VUK_NAMED, euc_area(true, false)},
      {"uh", VUK_NAMED, euc_area(true, false)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string{r.name} + " " + std::to_string(r.extended));
    vuk_options o;
    vuk_options_init(&o);
    o.extended = r.extended;
    if (r.extended == VUK_RULES) o.subst_policy = SP_REFUSE;
    conversion decoder, encoder;
    ASSERT_TRUE(decoder.open("UTF-8", r.name, &o)) << decoder.error().message;
    ASSERT_TRUE(encoder.open(r.name, "UTF-8", &o)) << encoder.error().message;
    const bool held = !r.codes.empty();
    const std::vector<bytes_t> codes =
        std::string_view{r.name}.rfind("EUC", 0) == 0 || r.name == std::string_view{"uj"} ||
                r.name == std::string_view{"so"} || r.name == std::string_view{"uh"}
            ? euc_area(true, true)
            : sjis_area();
    ASSERT_EQ(codes.size(), 1880u);
    int differing = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const bool holds_code = std::find(r.codes.begin(), r.codes.end(), codes[i]) != r.codes.end();
      const host_result to = convert_once(decoder, codes[i]);
      // The basic rules substitute a code they cannot read; the others refuse it.
      const bool code_read = to.code == 0 && to.substitutions == 0;
      if (code_read != holds_code ||
          (holds_code && to.out != utf8_of(0xE000 + static_cast<std::uint32_t>(i))))
        if (differing++ < 5) ADD_FAILURE() << to_hex(codes[i]) << " gives " << to_hex(to.out);
    }
    // From Unicode, each character of the area to its code where the name holds the area.
    for (std::uint32_t cp = 0xE000; cp <= 0xE757; ++cp) {
      const host_result from = convert_once(encoder, utf8_of(cp));
      const bool written = from.code == 0 && from.substitutions == 0;
      const bool want = held && (r.codes.size() == 1880 || cp < 0xE3AC);
      if (written != want || (want && from.out != codes[cp - 0xE000]))
        if (differing++ < 5)
          ADD_FAILURE() << "U+" << std::hex << cp << " gives " << to_hex(from.out);
    }
    EXPECT_EQ(differing, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Host, unicode_repertoire,
                         ::testing::Values("SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS"),
                         code_set_test_name{});

// The committed unicode_tables_data.cpp and the generated part of docs/unicode.md are what the
// generator makes of the committed dumps.
TEST(UnicodeTables, GeneratedFilesAreUpToDate) {
  // A machine without Python skips the test, so that a missing tool does not look like a stale
  // file.
  if (std::system("python3 --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const std::string command =
      "python3 " VUK_CONVERTER_SOURCE_DIR "/../tools/gen_unicode_tables.py --check";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
#endif
