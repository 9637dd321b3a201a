// Guessing the code set of a text: each family's reading scored over the same bytes.
#include "host/guess.h"

#include "host/iso2022jp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "host/guess_utf16.h"
#include "host/utf8.h"

namespace vuk::host {

std::string with_commas(std::uint64_t n) {
  // Appended digit by digit: inserting the commas into the digits makes GCC 12 warn falsely
  // (-Wrestrict) about the string's copy within itself.
  const std::string digits = std::to_string(n);
  std::string s;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

namespace {

// What a character says for the reading that gives it: the common characters of Japanese text
// for it, what a wrong reading typically produces against it.
double weight(std::uint32_t cp) {
  if (cp < 0x80) return 0;
  if (cp >= 0x3041 && cp <= 0x3096) return 3;                      // hiragana
  if ((cp >= 0x30A1 && cp <= 0x30FA) || cp == 0x30FC) return 2.5;  // katakana
  if (cp >= 0x3000 && cp <= 0x303F) return 2;                      // 、。「」
  if (cp >= 0x4E00 && cp <= 0x9FFF) return 1.5;                    // kanji
  if (cp >= 0xFF01 && cp <= 0xFF5E) return 1;                      // Ａ１（）
  if (cp >= 0xFF61 && cp <= 0xFF9F) return -0.5;                   // ｱｲｳ
  if (cp <= 0x9F) return -6;                                       // C1 controls
  if (cp >= 0xE000 && cp <= 0xF8FF) return -2;                     // user-defined
  // Of the letters between, the code sets hold only plain Greek and Cyrillic; the others come
  // from pairs of legacy bytes read as two-byte UTF-8.
  if ((cp >= 0x391 && cp <= 0x3A9) || (cp >= 0x3B1 && cp <= 0x3C9) || (cp >= 0x401 && cp <= 0x451))
    return 0.3;
  if (cp >= 0x100 && cp <= 0x7FF) return -1;
  return cp <= 0xFF ? 0 : 0.3;
}

constexpr double unmapped_weight = -8;
// A valid three-byte UTF-8 sequence of kana or kanji is rarely chance; two-byte ones (Latin,
// Greek) are what legacy pairs of bytes often happen to make.
constexpr double utf8_structure = 3;
constexpr double least_margin = 2;  // below it the two best readings tie


struct reading_stats {
  std::string name;
  bool valid = true;
  std::uint64_t invalid_at = 0;
  double score = 0;
  std::uint64_t multi = 0;         // characters of more than one byte
  std::uint64_t half_kana = 0;     // single-byte or SS2 kana
  std::uint64_t unmapped = 0;      // well-formed codes with no character
  std::uint64_t plain_lacks = 0;   // characters the family's plain member has no character for
  std::uint64_t vendor_lacks = 0;  // characters only the plain member has
  std::uint64_t nec_row13 = 0, ibm = 0, nec_ibm = 0, user_defined = 0, ss3 = 0;
  std::string plain;  // the family's plain member
  std::string vendor;
  bool vendor_default = false;  // the family is read as its vendor member unless it cannot be
};

void count(reading_stats& s, std::uint32_t cp, bool mapped) {
  if (!mapped) {
    ++s.unmapped;
    s.score += unmapped_weight;
    return;
  }
  s.score += weight(cp);
  if (cp >= 0xFF61 && cp <= 0xFF9F) ++s.half_kana;
}

reading_stats read_utf8(std::span<const std::uint8_t> t, bool at_end) {
  reading_stats s;
  s.name = "UTF-8";
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] < 0x80) {
      ++i;
      continue;
    }
    bool cut = false;
    std::uint32_t cp = 0;
    const std::size_t n = utf8_length(t.data() + i, t.size() - i, &cut, &cp);
    if (n == 0) {
      if (cut && !at_end) break;
      s.valid = false;
      s.invalid_at = i;
      return s;
    }
    ++s.multi;
    count(s, cp, true);
    if (cp >= 0x3000) s.score += utf8_structure;
    i += n;
  }
  return s;
}

// A family read by its vendor member (whose codes are a superset of the plain member's, with
// the same byte classes): the vendor member's score, and where the plain member falls short.
reading_stats read_family(std::span<const std::uint8_t> t, bool at_end, const char* vendor,
                          const char* plain, bool vendor_default = false) {
  const legacy_reading v = find_legacy_reading(vendor);
  const legacy_reading p = find_legacy_reading(plain);
  reading_stats s;
  s.name = vendor;
  s.plain = plain;
  s.vendor = vendor;
  s.vendor_default = vendor_default;
  reading_stats plain_score;
  const bool euc = v.codec->euc;
  for (std::size_t i = 0; i < t.size();) {
    const legacy_scan c = scan_legacy(v, t.data() + i, t.size() - i);
    if (c.status == legacy_scan::cut && !at_end) break;
    if (c.status == legacy_scan::cut || c.status == legacy_scan::invalid) {
      s.valid = false;
      s.invalid_at = i;
      return s;
    }
    const std::uint8_t lead = t[i];
    const legacy_scan q = scan_legacy(p, t.data() + i, t.size() - i);
    const bool mapped = c.status == legacy_scan::ok;
    count(s, mapped ? unpack_utf8(c.utf8) : 0, mapped);
    count(plain_score, q.status == legacy_scan::ok ? unpack_utf8(q.utf8) : 0,
          q.status == legacy_scan::ok);
    if (mapped && q.status != legacy_scan::ok) ++s.plain_lacks;
    if (!mapped && q.status == legacy_scan::ok) ++s.vendor_lacks;
    if (c.length > 1 && !(euc && lead == 0x8E)) ++s.multi;
    if (euc && c.length == 3) {
      ++s.ss3;
      if (t[i + 1] == 0xF3 || t[i + 1] == 0xF4) ++s.ibm;
      if (t[i + 1] >= 0xF5) ++s.user_defined;
    } else if (euc && c.length == 2 && lead != 0x8E) {
      if (lead == 0xAD) ++s.nec_row13;
      if (lead >= 0xF5) ++s.user_defined;
    } else if (!euc && c.length == 2) {
      if (lead == 0x87) ++s.nec_row13;
      if (lead == 0xED || lead == 0xEE) ++s.nec_ibm;
      if (lead >= 0xFA) ++s.ibm;
      if (lead >= 0xF0 && lead <= 0xF9) ++s.user_defined;
    }
    i += c.length;
  }
  // With nothing the plain member lacks, the text is the plain member's (its reading scores);
  // a family read as its vendor member by default is the plain member's only when it holds
  // codes that only the plain member has.
  if (s.plain_lacks == 0 && (!vendor_default || s.vendor_lacks != 0)) {
    s.name = plain;
    s.score = plain_score.score;
  }
  return s;
}

std::string describe(const reading_stats& s) {
  std::string e =
      with_commas(s.multi) + (s.multi == 1 ? " multi-byte character" : " multi-byte characters");
  const auto part = [&e](std::uint64_t n, const std::string& what) {
    if (n != 0) e += ", " + with_commas(n) + " " + what;
  };
  part(s.half_kana, "half-width kana");
  part(s.nec_row13, "NEC row-13 codes");
  part(s.nec_ibm, "NEC-selected IBM codes");
  part(s.ibm, "IBM extension codes");
  part(s.user_defined, "user-defined codes");
  if (s.name.rfind("EUC", 0) == 0) part(s.ss3, "SS3 characters");
  part(s.plain_lacks, "codes " + s.plain + " lacks");
  part(s.vendor_lacks, "codes only " + s.plain + " has");
  part(s.unmapped, "codes with no character");
  if (s.vendor_default && s.name == s.vendor && s.plain_lacks == 0)
    e += "; read as " + s.vendor + ", the Shift-JIS that Windows writes (0x5C and 0x7E are \\ " +
         "and ~), since no code only " + s.plain + " has is present";
  return e;
}

}  // namespace

namespace {

// Fills g and returns the name when the text switches sets by escape sequences; empty otherwise.
std::string_view guess_stateful(std::span<const std::uint8_t> t, bool at_end, guess_result& g) {
  const auto shifts = [&t] {
    for (std::size_t i = 0; i + 2 < t.size(); ++i)
      if (t[i] == 0x1B && ((t[i + 1] == '$' && (t[i + 2] == '@' || t[i + 2] == 'B')) ||
                           (t[i + 1] == '(' && t[i + 2] == 'I')))
        return true;
    return false;
  };
  if (!shifts()) return {};
  const iso2022_reading jp = read_iso2022("ISO-2022-JP", t.data(), t.size(), at_end);
  const iso2022_reading cp = read_iso2022("CP50221", t.data(), t.size(), at_end);
  const iso2022_reading& r = jp.valid ? jp : cp;
  if (!jp.valid && !cp.valid) {
    g.name = "ISO-2022-JP";
    g.evidence = "escape sequences of ISO-2022-JP, but not valid ISO-2022-JP at byte " +
                 with_commas(jp.invalid_at) + " nor CP50221 at byte " + with_commas(cp.invalid_at);
    return g.name;
  }
  g.name = jp.valid ? "ISO-2022-JP" : "CP50221";
  g.decided = g.convertible = true;
  g.confidence = 1;
  g.evidence = with_commas(r.escapes) + " escape sequences and shifts, " +
               with_commas(r.double_bytes) + " two-byte characters";
  if (!jp.valid)
    g.evidence += ", " + with_commas(cp.kana) + " half-width katakana and " +
                  with_commas(cp.vendor) +
                  " NEC, IBM or user-defined characters, which only "
                  "CP50221 holds (not valid ISO-2022-JP at byte " +
                  with_commas(jp.invalid_at) + ")";
  return g.name;
}

}  // namespace

guess_result guess_code_set(std::span<const std::uint8_t> t, const guess_settings& settings) {
  guess_result g;
  const auto starts = [&t](std::initializer_list<std::uint8_t> mark) {
    return t.size() >= mark.size() && std::equal(mark.begin(), mark.end(), t.begin());
  };
  if (t.empty()) {
    g.evidence = "empty input: too little evidence";
    return g;
  }
  if (std::optional<guess_result> utf16 = guess_utf16(t, settings.at_end)) return *utf16;
  // Escape sequences that choose JIS X 0208 or katakana: ISO-2022-JP, or CP50221 where the text
  // holds what only that has (katakana after ESC ( I or SO, NEC and IBM rows, the user area).
  if (const std::string_view stateful = guess_stateful(t, settings.at_end, g); !stateful.empty())
    return g;
  if (std::all_of(t.begin(), t.end(), [](std::uint8_t b) { return b < 0x80; })) {
    g.name = "ASCII";
    g.decided = g.convertible = true;
    g.confidence = 1;
    g.evidence = with_commas(t.size()) + " bytes, none above 0x7F";
    return g;
  }
  std::vector<reading_stats> readings{read_utf8(t, settings.at_end),
                                      read_family(t, settings.at_end, "CP932", "SHIFT_JIS", true),
                                      read_family(t, settings.at_end, "EUC-JP-MS", "EUC-JP")};
  const reading_stats* best = nullptr;
  const reading_stats* second = nullptr;
  for (const reading_stats& r : readings) {
    if (!r.valid) continue;
    if (best == nullptr || r.score > best->score) {
      second = best;
      best = &r;
    } else if (second == nullptr || r.score > second->score) {
      second = &r;
    }
  }
  std::string against;
  for (const reading_stats& r : readings)
    if (!r.valid)
      against += "; not valid " + (r.name == "UTF-8" ? r.name : r.plain + " or " + r.name) +
                 " at byte " + with_commas(r.invalid_at);
  if (best == nullptr) {
    g.evidence = "valid in none of the candidates" + against;
    return g;
  }
  const bool bom = best->name == "UTF-8" && starts({0xEF, 0xBB, 0xBF});
  const double margin = second != nullptr ? best->score - second->score : best->score;
  g.name = best->name;
  g.evidence = describe(*best) + (bom ? ", a byte order mark" : "") + against;
  if (second != nullptr) {
    char scores[64];
    std::snprintf(scores, sizeof scores, " scores %.1f against %.1f", second->score, best->score);
    g.evidence += "; " + second->name + scores;
  }
  // A reading alone in being valid needs only to read as text; two need a margin.
  if (bom || (best->score > 0 && (second == nullptr || margin >= least_margin))) {
    g.decided = g.convertible = true;
    g.confidence = bom ? 1 : 1 - std::exp(-margin / 8);
  } else {
    g.evidence += best->score > 0 ? "; a tie" : "; too little evidence";
  }
  if (settings.short_names && g.decided) {
    // The narrowest of the six that holds what was read.
    if (best->name == "SHIFT_JIS" || (best->name == "CP932" && best->plain_lacks == 0))
      g.name = "sh";
    if (best->name == "EUC-JP" && best->ss3 == 0) g.name = "so";
    if (best->name == "EUC-JP-MS" && best->ss3 == 0 && best->nec_row13 == 0) g.name = "uh";
  }
  return g;
}

}  // namespace vuk::host
