// Every code of both families through the host's default conversion of every pair of names,
// against glibc's dumps in data/iconv: the glibc pairs give glibc's bytes for every character
// glibc converts and refuse every other; every other pair writes each character as the same
// character of the target, refuses what the target cannot hold, and substitutes nothing
// unasked. Codes that are no character of the source are refused everywhere. The counts are
// printed per pair.
#if defined(VUK_HAVE_HOST)
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/default_tables.h"
#include "tests/host/host_support.h"

namespace {

using vuk::host::conversion;
using vuk::test::bytes_t;
using vuk::test::to_hex;

constexpr std::uint32_t opaque = 0xFFFFFFFF;  // a character that no target holds

struct dump {
  std::map<bytes_t, std::uint32_t, vuk::test::bytes_less> decode;
  std::map<std::uint32_t, bytes_t> encode;
};

const dump& glibc(const std::string& charset) {
  static std::map<std::string, dump> dumps;
  auto [it, fresh] = dumps.try_emplace(charset);
  if (!fresh) return it->second;
  const auto path = std::filesystem::path{VUK_CONVERTER_SOURCE_DIR}.parent_path() / "data" /
                    "iconv" / (charset + ".txt");
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  for (std::string a, b; file >> a;) {
    if (a[0] == '#') {
      std::getline(file, a);
      continue;
    }
    file >> b;
    if (a.rfind("U+", 0) == 0)
      it->second.encode[static_cast<std::uint32_t>(std::stoul(a.substr(2), nullptr, 16))] =
          vuk::test::hex(b);
    else
      it->second.decode[vuk::test::hex(a)] =
          static_cast<std::uint32_t>(std::stoul(b.substr(2), nullptr, 16));
  }
  return it->second;
}

struct name {
  const char* text;
  bool euc;
  const char* charset;  // glibc's, for the encoder and the pairs
};
constexpr name names[] = {{"SHIFT_JIS", false, "SHIFT_JIS"},
                          {"CP932", false, "CP932"},
                          {"EUC-JP", true, "EUC-JP"},
                          {"EUC-JP-MS", true, "EUC-JP-MS"},
                          {"sh", false, "SHIFT_JIS"},
                          {"so", true, "EUC-JP"},
                          {"uh", true, "EUC-JP"}};

bool glibc_pair(const name& a, const name& b) {
  const std::string p = std::string{a.text} + ">" + b.text;
  return p == "SHIFT_JIS>EUC-JP" || p == "EUC-JP>SHIFT_JIS" || p == "CP932>EUC-JP-MS" ||
         p == "EUC-JP-MS>CP932";
}

// What each name holds. The glibc names hold their dump; sh is SHIFT_JIS with CP932's
// user-defined area; so is EUC-JP without SS3, with EUC-JP-MS's two-byte user-defined rows; uh
// is so, and takes every well-formed SS3 character as one that no target holds.
std::map<bytes_t, std::uint32_t, vuk::test::bytes_less> repertoire(const name& n) {
  std::map<bytes_t, std::uint32_t, vuk::test::bytes_less> r = glibc(n.charset).decode;
  const std::string t = n.text;
  if (t == "sh")
    for (const auto& [c, u] : glibc("CP932").decode)
      if (c.size() == 2 && c[0] >= 0xF0 && c[0] <= 0xF9) r[c] = u;
  if (t == "so" || t == "uh") {
    std::erase_if(r, [](const auto& kv) { return kv.first.size() == 3; });
    for (const auto& [c, u] : glibc("EUC-JP-MS").decode)
      if (c.size() == 2 && c[0] >= 0xF5) r[c] = u;
  }
  if (t == "uh")
    for (unsigned row = 0xA1; row <= 0xFE; ++row)
      for (unsigned cell = 0xA1; cell <= 0xFE; ++cell)
        r[{0x8F, static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(cell)}] = opaque;
  return r;
}

// Every code of the family's form that is one whole character.
std::vector<bytes_t> whole_codes(bool euc) {
  std::vector<bytes_t> codes;
  const auto add = [&](std::initializer_list<unsigned> b) {
    codes.emplace_back(b.begin(), b.end());
    for (std::size_t i = 0; i < b.size(); ++i)
      codes.back()[i] = static_cast<std::uint8_t>(b.begin()[i]);
  };
  for (unsigned b = 0; b < 0x80; ++b) add({b});
  if (euc) {
    for (unsigned b = 0x80; b <= 0x9F; ++b)
      if (b != 0x8E && b != 0x8F) add({b});
    for (unsigned k = 0xA1; k <= 0xDF; ++k) add({0x8E, k});
    for (unsigned l = 0xA1; l <= 0xFE; ++l)
      for (unsigned t = 0xA1; t <= 0xFE; ++t) add({l, t});
    for (unsigned l = 0xA1; l <= 0xFE; ++l)
      for (unsigned t = 0xA1; t <= 0xFE; ++t) add({0x8F, l, t});
  } else {
    for (unsigned b = 0xA1; b <= 0xDF; ++b) add({b});
    for (unsigned l = 0x81; l <= 0xFC; ++l)
      if (l <= 0x9F || l >= 0xE0)
        for (unsigned t = 0x40; t <= 0xFC; ++t)
          if (t != 0x7F) add({l, t});
  }
  return codes;
}

// The JIS X 0208 row and cell of a two-byte code of rows 1-8 and 16-84, or {0, 0}.
std::pair<int, int> jis0208(const bytes_t& c, bool euc) {
  if (c.size() != 2 || (euc && c[0] == 0x8E)) return {0, 0};
  int row = 0, cell = 0;
  if (euc) {
    row = c[0] - 0xA0;
    cell = c[1] - 0xA0;
  } else {
    const int lead = c[0] < 0xA0 ? c[0] - 0x81 : c[0] - 0xC1;
    const bool even = c[1] >= 0x9F;
    row = 2 * lead + 1 + (even ? 1 : 0);
    cell = even ? c[1] - 0x9E : c[1] - 0x3F - (c[1] >= 0x80 ? 1 : 0);
  }
  const bool in_rows = (row >= 1 && row <= 8) || (row >= 16 && row <= 84);
  return in_rows && cell >= 1 && cell <= 94 ? std::pair{row, cell} : std::pair{0, 0};
}

// Whether `out` of the target is the character `code` of the source: the same code point as
// glibc reads the two, or by code: an ASCII byte, a kana byte, a JIS X 0208 row and cell.
bool same_character(const bytes_t& code, std::uint32_t u, bool from_euc, const bytes_t& out,
                    std::uint32_t v, bool to_euc) {
  if (u == v) return true;
  if (code.size() == 1 && code[0] < 0x80) return out == code;
  const auto kana = [](const bytes_t& c, bool euc) {
    return euc ? (c.size() == 2 && c[0] == 0x8E ? c[1] : 0) : (c.size() == 1 ? c[0] : 0);
  };
  if (kana(code, from_euc) != 0) return kana(code, from_euc) == kana(out, to_euc);
  const auto rc = jis0208(code, from_euc);
  return rc.first != 0 && rc == jis0208(out, to_euc);
}

struct counts {
  std::size_t identical = 0;       // glibc pairs: glibc's bytes
  std::size_t converted = 0;       // other pairs: to a character of the target
  std::size_t refused_both = 0;    // glibc pairs: a character glibc does not convert, refused
  std::size_t cannot_hold = 0;     // other pairs: a character the target lacks, refused
  std::size_t not_characters = 0;  // codes the source leaves empty, refused
  std::size_t empty_passed = 0;    // codes the source leaves empty that still convert
  std::size_t differing = 0;
  std::vector<std::string> examples;  // of the differing ones
};

counts run_pair(const name& from, const name& to) {
  counts n;
  const auto src = repertoire(from);
  const auto dst = repertoire(to);
  const dump& peer = glibc(to.charset);
  const bool exact = glibc_pair(from, to);
  conversion c;
  EXPECT_TRUE(c.open(to.text, from.text)) << c.error().message;
  if (!c.is_open()) return n;
  const auto differ = [&](const bytes_t& code, const std::string& why) {
    ++n.differing;
    if (n.examples.size() < 8) n.examples.push_back(to_hex(code) + ": " + why);
  };
  for (const bytes_t& code : whole_codes(from.euc)) {
    bytes_t out(8);
    const vuk::host::convert_result r = c.convert(code, std::span{out});
    out.resize(r.written);
    if (r.substitutions != 0) differ(code, "substituted without a policy asking");
    const bool refused = r.code == EILSEQ;
    if (r.code != 0 && !refused) differ(code, "stopped with " + std::to_string(r.code));
    const auto in_src = src.find(code);
    if (in_src == src.end()) {
      if (refused) {
        ++n.not_characters;
      } else {
        ++n.empty_passed;
        if (dst.count(out) != 0) differ(code, "no character, yet written as " + to_hex(out));
      }
      continue;
    }
    if (exact) {
      const auto e = peer.encode.find(in_src->second);
      const bool glibc_converts = e != peer.encode.end() && dst.count(e->second) != 0;
      if (glibc_converts && !refused && out == e->second)
        ++n.identical;
      else if (!glibc_converts && refused)
        ++n.refused_both;
      else
        differ(code, refused ? "refused, glibc gives " + to_hex(e->second)
                             : "gives " + to_hex(out) + ", glibc " +
                                   (glibc_converts ? to_hex(e->second) : "refuses it"));
      continue;
    }
    if (refused) {
      ++n.cannot_hold;
    } else {
      const auto in_dst = dst.find(out);
      if (in_dst == dst.end() || in_dst->second == opaque)
        differ(code, "gives " + to_hex(out) + ", which is no character of " + to.text);
      else if (!same_character(code, in_src->second, from.euc, out, in_dst->second, to.euc))
        differ(code, "gives " + to_hex(out) + ", another character");
      else
        ++n.converted;
    }
  }
  return n;
}

TEST(Repertoire, EveryPairOfNamesOverEveryCode) {
  std::size_t pairs = 0;
  for (const name& from : names)
    for (const name& to : names) {
      const std::string a = from.text, b = to.text;
      if (from.euc == to.euc || (a == "sh" && b == "uh") || (a == "uh" && b == "sh")) continue;
      SCOPED_TRACE(a + " -> " + b);
      const counts n = run_pair(from, to);
      ++pairs;
      if (glibc_pair(from, to))
        std::printf("%-9s -> %-9s identical %5zu, refused by both %5zu, ", a.c_str(), b.c_str(),
                    n.identical, n.refused_both);
      else
        std::printf("%-9s -> %-9s converted %5zu, target lacks %5zu, ", a.c_str(), b.c_str(),
                    n.converted, n.cannot_hold);
      std::printf("no character refused %5zu, passed %zu, differing %zu\n", n.not_characters,
                  n.empty_passed, n.differing);
      EXPECT_EQ(n.differing, 0u) << ::testing::PrintToString(n.examples);
      EXPECT_EQ(n.empty_passed, 0u);
      EXPECT_GT(n.identical + n.converted, 0u);
    }
  EXPECT_EQ(pairs, 22u);
}

// The runs of codes that a pair's default table refuses as no character of the source, each at
// its first and its last code amid characters of the same lead that convert, in text long enough
// for the converters' block path: each stops the conversion as invalid input where it stands
// (the caller going on past each, as vukconv -c does), and nothing else stops it. (Converted one
// code a call, as above, the block path never runs.)
TEST(Repertoire, EveryRefusedRunAtBothEndsAmidText) {
  std::size_t runs = 0;
  for (const vuk::host::named_pair& pair : vuk::host::named_pairs()) {
    SCOPED_TRACE(std::string{pair.from} + " -> " + pair.to);
    conversion c;
    ASSERT_TRUE(c.open(pair.to, pair.from)) << c.error().message;
    const bool euc = vuk::host::find_code_set(pair.conversion.from)->shift_jis_family == false;
    const auto converts = [&c](const bytes_t& code) {
      std::uint8_t out[8];
      return c.convert(code, std::span{out}).code == 0;
    };
    // The character of the run's head nearest to its first code that converts; else ASCII.
    const auto filler_of = [&](const vuk::host::refused_run& r) {
      for (int distance = 1; distance < 256; ++distance)
        for (const int t : {r.first - distance, r.last + distance}) {
          if (t < 0 || t > 0xFF) continue;
          const auto trail = static_cast<std::uint8_t>(t);
          if (euc ? trail < 0xA1 || trail > 0xFE : trail < 0x40 || trail > 0xFC || trail == 0x7F)
            continue;
          bytes_t code(r.head, r.head + r.len - 1);
          code.push_back(trail);
          if (converts(code)) return code;
        }
      return bytes_t{0x41};
    };
    bytes_t text;
    std::vector<std::pair<std::size_t, std::string>> want;
    bytes_t filler;
    for (const vuk::host::refused_run& r : pair.refused) {
      ++runs;
      filler = filler_of(r);
      for (const std::uint8_t end : {r.first, r.last}) {
        for (int i = 0; i < 40; ++i) text.insert(text.end(), filler.begin(), filler.end());
        bytes_t code(r.head, r.head + r.len - 1);
        code.push_back(end);
        want.emplace_back(text.size(), to_hex(code));
        text.insert(text.end(), code.begin(), code.end());
      }
    }
    for (int i = 0; i < 40; ++i) text.insert(text.end(), filler.begin(), filler.end());
    std::vector<std::pair<std::size_t, std::string>> stops;
    std::vector<std::uint8_t> out(4 * text.size() + 8);
    for (std::size_t at = 0; at < text.size();) {
      const vuk::host::convert_result r = c.convert(std::span{text}.subspan(at), std::span{out});
      at += r.consumed;
      if (r.code == 0) break;
      ASSERT_EQ(r.code, EILSEQ) << "at byte " << at;
      const vuk_error& e = c.error();
      EXPECT_EQ(e.module_err_no, CV_EILSEQ) << e.message;
      const std::size_t len = static_cast<std::size_t>(e.err_len);
      ASSERT_GT(len, 0u);
      stops.emplace_back(at, to_hex({text.data() + at, text.data() + at + len}));
      at += len;
    }
    EXPECT_EQ(stops, want);
  }
  EXPECT_GT(runs, 0u);
}

}  // namespace
#endif
