// The UTF-8 directions of the four glibc code sets against the committed dumps of glibc iconv:
// every code each way, and every character any of the four decodes, the other way. Nothing may
// differ; the only additions are the user-defined area of SHIFT_JIS and EUC-JP, which go to
// the Private Use Area as CP932's and EUC-JP-MS's do.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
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

// Holds for code points up to U+FFFF, since there is no four-byte form. U+3042 gives E3 81 82: 3
// from the top four bits, then 1 and 2 from the two groups of six.
bytes_t utf8_of(std::uint32_t cp) {
  if (cp < 0x80) return {static_cast<std::uint8_t>(cp)};
  if (cp < 0x800)
    return {static_cast<std::uint8_t>(0xC0 | cp >> 6),
            static_cast<std::uint8_t>(0x80 | (cp & 0x3F))};
  return {static_cast<std::uint8_t>(0xE0 | cp >> 12),
          static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<std::uint8_t>(0x80 | (cp & 0x3F))};
}

// Every byte sequence that could be one character of the family.
std::vector<bytes_t> candidate_codes(bool euc) {
  std::vector<bytes_t> codes;
  // Lead bytes are tried alone too. They stop as incomplete, and that counts as a refusal like any
  // other.
  for (unsigned b = 0; b < 256; ++b) codes.push_back({static_cast<std::uint8_t>(b)});
  const auto u8 = [](unsigned v) { return static_cast<std::uint8_t>(v); };
  if (!euc) {
    // Leads A0 to DF are left out because those bytes are not leads in Shift-JIS. That leaves 60
    // leads with 188 trails each, 11280 codes.
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead)
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
        if ((lead < 0xA0 || lead >= 0xE0) && trail != 0x7F) codes.push_back({u8(lead), u8(trail)});
    return codes;
  }
  // Goes past DF, the last kana byte, so that the refusal of 8E E0 and above is checked as well.
  for (unsigned k = 0xA1; k <= 0xFE; ++k) codes.push_back({0x8E, u8(k)});
  for (unsigned row = 0xA1; row <= 0xFE; ++row)
    for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
      codes.push_back({u8(row), u8(cell)});
      codes.push_back({0x8F, u8(row), u8(cell)});
    }
  return codes;
}

// The range holds 0x758 = 1880 characters: ten Shift-JIS leads of 188 trails, or ten rows of 94
// cells in each of the two EUC planes.
bool private_use(std::uint32_t cp) { return cp >= 0xE000 && cp <= 0xE757; }

// Each code or character tried adds to exactly one of these.
struct counts {
  int same = 0, refused_by_both = 0, added_area = 0, differing = 0;
};

class unicode_repertoire : public ::testing::TestWithParam<const char*> {};

TEST_P(unicode_repertoire, EveryCodeAndCharacterAsGlibcConvertsIt) {
  const std::string name = GetParam();
  const bool euc = name.rfind("EUC", 0) == 0;
  const dump d = read_dump(name);
  // Without this, a missing dump would make each code look like one that glibc refuses.
  ASSERT_FALSE(d.decode.empty());
  // The union of all four sets, so that a character known only to another set is checked to be
  // refused here. The set drops those that several dumps share.
  std::set<std::uint32_t> characters;
  for (const char* other : {"SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS"})
    for (const auto& [code, cp] : read_dump(other).decode) characters.insert(cp);

  vuk_options strict;
  vuk_options_init(&strict);
  strict.extended = 1;
  // With a substituting policy an unmapped character would convert with code 0 and could not be
  // told from a mapped one. Refusing makes a nonzero code mean "not in the set".
  strict.subst_policy = SP_REFUSE;
  conversion decoder, encoder;
  ASSERT_TRUE(decoder.open("UTF-8", name.c_str(), &strict));
  ASSERT_TRUE(encoder.open(name.c_str(), "UTF-8", &strict));

  counts to_utf8, from_utf8;
  for (const bytes_t& code : candidate_codes(euc)) {
    const host_result r = convert_once(decoder, code);
    const auto want = d.decode.find(code);
    if (want != d.decode.end()) {
      // Both parts are needed: a stop can leave output behind, and a success can give the wrong
      // character.
      const bool same = r.code == 0 && r.out == utf8_of(want->second);
      (same ? to_utf8.same : to_utf8.differing)++;
      if (!same) ADD_FAILURE() << name << " " << to_hex(code) << " gives " << to_hex(r.out);
    } else if (r.code != 0) {
      to_utf8.refused_by_both++;
    } else if (code.size() > 1 && r.out.size() == 3 &&
               private_use(static_cast<std::uint32_t>(
                   (r.out[0] & 0x0F) << 12 | (r.out[1] & 0x3F) << 6 | (r.out[2] & 0x3F)))) {
      // The character is unpacked from its three bytes, EE 80 80 giving 0xE << 12 = U+E000. The
      // size test comes first so that r.out[2] exists.
      to_utf8.added_area++;
    } else {
      to_utf8.differing++;
      ADD_FAILURE() << name << " " << to_hex(code) << " glibc refuses; gives " << to_hex(r.out);
    }
  }
  for (std::uint32_t cp : characters) {
    const host_result r = convert_once(encoder, utf8_of(cp));
    const auto want = d.encode.find(cp);
    if (want != d.encode.end()) {
      const bool same = r.code == 0 && r.out == want->second;
      (same ? from_utf8.same : from_utf8.differing)++;
      if (!same) ADD_FAILURE() << name << " U+" << std::hex << cp << " gives " << to_hex(r.out);
    } else if (r.code != 0) {
      from_utf8.refused_by_both++;
    } else if (private_use(cp)) {
      from_utf8.added_area++;
    } else {
      from_utf8.differing++;
      ADD_FAILURE() << name << " U+" << std::hex << cp << " glibc refuses; gives " << to_hex(r.out);
    }
  }
  for (const auto& [way, c] : {std::pair{"to UTF-8", to_utf8}, std::pair{"from UTF-8", from_utf8}})
    std::printf("%-9s %-10s: %5d identical, %5d refused by both, %4d user-defined added, "
                "%d differing\n",
                name.c_str(), way, c.same, c.refused_by_both, c.added_area, c.differing);
  // The single differences were reported above; this sum catches both ways at once.
  EXPECT_EQ(to_utf8.differing + from_utf8.differing, 0);
  // Only the code sets without an area of their own gain one.
  EXPECT_EQ(to_utf8.added_area, name == "SHIFT_JIS" || name == "EUC-JP" ? 1880 : 0);
}

INSTANTIATE_TEST_SUITE_P(Host, unicode_repertoire,
                         ::testing::Values("SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS"),
                         [](const auto& param) {
                           // GoogleTest allows no hyphen in a test name, so "EUC-JP-MS" becomes
                           // "EUC_JP_MS".
                           std::string n = param.param;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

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
