// The Unicode readings of the code sets, as generated lists (unicode_tables_data.cpp, from the
// committed glibc dumps by tools/gen_unicode_tables.py). docs/unicode.md says what each holds.
#pragma once

#include <cstdint>
#include <span>

namespace vuk::host {

// A code is its bytes with the first byte highest: 0x41, 0x82A0, 0x8FA2B7.
inline constexpr std::uint32_t no_code = 0xFFFFFFFF;

struct code_pair {
  std::uint32_t code;  // no_code in an encode entry: the character is refused
  std::uint32_t code_point;
};

struct repertoire_data {
  const char* name;        // "SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS", "sh", "so", "uh"
  const char* short_name;  // the code set whose tables read it by default ("" for none)
  bool euc;
  std::span<const code_pair> decode;  // every code that is one character
  // The encoder where it differs from taking the lowest code of each decoded character.
  std::span<const code_pair> encode;
  // The user-defined area of the module's form that the name leaves out (SHIFT_JIS and EUC-JP,
  // as glibc's), both ways: read only on the forms' rules (VUK_BASIC, VUK_RULES).
  std::span<const code_pair> form_area;
};

std::span<const repertoire_data> repertoires();

}  // namespace vuk::host
