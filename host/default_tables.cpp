// The six code sets and the lookups over them and over the generated table of directions.
// docs/codesets.md says why each code set's bytes are classed as they are.
#include "host/default_tables.h"

#include <algorithm>
#include <array>

#include "frame/conv_desc.h"
#include "host/default_tables_internal.h"

namespace vuk::host {

namespace {

// Shift-JIS family: ASCII single; 0xA1-0xDF half-width kana; 0x81-0x9F and 0xE0-0xFC lead bytes
// (rows 1-94 and the user-defined and vendor leads above them). 0x80, 0xA0 and 0xFD-0xFF start
// no character, as in glibc's SHIFT_JIS and CP932.
constexpr code_set_defaults shift_jis_set(const char* name, const char* description) {
  code_set_defaults c{name, description, true, {}};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint16_t cls = BC_INVALID;
    if (b <= 0x7F) cls = BC_SINGLE;
    if (b >= 0xA1 && b <= 0xDF) cls = BC_KANA;
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) cls = BC_DOUBLE;
    c.byte_class[b] = cls;
  }
  return c;
}

// EUC family: ASCII single; the C1 bytes 0x80-0x8D and 0x90-0x9F single of the second kind
// (characters that no Shift-JIS target holds); SS2 0x8E; SS3 0x8F; 0xA1-0xFE lead bytes. 0xA0
// and 0xFF start no character. so and uh keep 0x8F as SS3 too: their converters decide what an
// SS3 character becomes (so rejects it, uh substitutes it).
constexpr code_set_defaults euc_set(const char* name, const char* description) {
  code_set_defaults c{name, description, false, {}};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint16_t cls = BC_INVALID;
    if (b <= 0x7F) cls = BC_SINGLE;
    if ((b >= 0x80 && b <= 0x8D) || (b >= 0x90 && b <= 0x9F)) cls = BC_SINGLE_X;
    if (b == 0x8E) cls = BC_KANA;
    if (b == 0x8F) cls = BC_TRIPLE;
    if (b >= 0xA1 && b <= 0xFE) cls = BC_DOUBLE;
    c.byte_class[b] = cls;
  }
  return c;
}

constexpr std::array<code_set_defaults, 6> code_set_table{
    shift_jis_set("ms", "Windows-31J (CP932): JIS X 0208 with NEC row 13, the NEC-selected and IBM "
                        "extensions, user-defined area F040-F9FC"),
    shift_jis_set("sh", "plain Shift-JIS: JIS X 0208 rows 1-84 and the user-defined area only"),
    shift_jis_set("sj", "Shift_JIS: JIS X 0208, rows 85-94 and user-defined area F040-F9FC"),
    euc_set("so", "two-byte EUC-JP: JIS X 0208, user-defined area in rows 85-94, no SS3"),
    euc_set("uh", "EUC-JP whose SS3 characters are kept out: JIS X 0208, user-defined area in "
                  "rows 85-94"),
    euc_set("uj",
            "EUC-JP: JIS X 0208, JIS X 0212 in SS3 rows, user-defined area in SS3 rows 85-94"),
};

constexpr const code_set_defaults& form(std::string_view short_name) {
  for (const code_set_defaults& c : code_set_table)
    if (c.name == short_name) return c;
  return code_set_table[0];  // not reached: every form below is one of the six
}

// glibc's names and aliases of its four charsets (iconv -l), the spellings people type for
// them, and the short names of the forms that mean the same code set.
constexpr std::array<named_code_set, 7> named_code_set_table{{
    {"SHIFT_JIS", "sj,SJIS,SHIFT-JIS,MS_KANJI,csShiftJIS,x-sjis", &form("sj"),
     "glibc's SHIFT_JIS: JIS X 0208 rows 1-84 and half-width kana; no user-defined area"},
    {"CP932", "ms,Windows-31J,MS932,SJIS-WIN,SJIS-OPEN,csWindows31J", &form("ms"),
     "glibc's CP932: JIS X 0208, NEC row 13, the NEC-selected IBM and the IBM extensions, "
     "user-defined area F040-F9FC"},
    {"EUC-JP",
     "uj,EUCJP,EUC_JP,UJIS,x-euc-jp,csEUCPkdFmtJapanese,"
     "Extended_UNIX_Code_Packed_Format_for_Japanese,OSF00030010",
     &form("uj"),
     "glibc's EUC-JP: JIS X 0208, half-width kana (SS2), JIS X 0212 (SS3); no user-defined "
     "area"},
    {"EUC-JP-MS", "EUCJP-MS,EUCJP-WIN,EUCJP-OPEN,eucjpms,EUC_JP_MS", &form("uj"),
     "glibc's EUC-JP-MS: EUC-JP with NEC row 13, the IBM extensions (SS3 rows F3-F4) and the "
     "user-defined area in rows F5-FE, two-byte and SS3"},
    {"sh", "", &form("sh"), "plain Shift-JIS: JIS X 0208 rows 1-84, user-defined area F040-F9FC"},
    {"so", "", &form("so"),
     "two-byte EUC-JP: JIS X 0208, user-defined area in rows F5-FE; no SS3 characters"},
    {"uh", "", &form("uh"),
     "EUC-JP as so, but SS3 characters are taken as valid input that no target holds"},
}};

// Names are ASCII: their letters fold as ASCII, whatever locale the program has set (and
// without a call into the C library for each letter of every name an open compares).
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool has_alias(std::string_view aliases, std::string_view name) {
  while (!aliases.empty()) {
    const std::size_t comma = aliases.find(',');
    if (same_name(aliases.substr(0, comma), name)) return true;
    if (comma == std::string_view::npos) break;
    aliases.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::span<const code_set_defaults> code_sets() { return code_set_table; }

const code_set_defaults* find_code_set(std::string_view short_name) {
  for (const code_set_defaults& c : code_set_table)
    if (same_name(c.name, short_name)) return &c;
  return nullptr;
}

std::span<const pair_defaults> pairs() { return detail::pair_table; }

std::span<const named_code_set> named_code_sets() { return named_code_set_table; }

const named_code_set* find_named_code_set(std::string_view name_or_alias) {
  if (name_or_alias.empty()) return nullptr;
  for (const named_code_set& c : named_code_set_table)
    if (same_name(c.name, name_or_alias) || has_alias(c.aliases, name_or_alias)) return &c;
  return nullptr;
}

std::span<const named_pair> named_pairs() { return detail::named_pair_table; }

const named_pair* find_named_pair(const named_code_set& from, const named_code_set& to) {
  for (const named_pair& p : detail::named_pair_table)
    if (std::string_view{p.from} == from.name && std::string_view{p.to} == to.name) return &p;
  return nullptr;
}

const pair_defaults* find_pair(std::string_view from, std::string_view to) {
  for (const pair_defaults& p : detail::pair_table)
    if (from == p.from && to == p.to) return &p;
  return nullptr;
}

}  // namespace vuk::host
