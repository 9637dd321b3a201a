// What default_tables.cpp and the generated default_tables_data.cpp share: the two single-byte
// maps and the table of the sixteen directions.
#pragma once

#include <array>
#include <cstdint>

#include "host/default_tables.h"

namespace vuk::host::detail {

// The single-byte map of every direction. ASCII goes to itself. A kana byte 0xA1-0xDF is the
// same byte in both families: from Shift-JIS it is written after SS2, from EUC it is the byte
// after SS2. Everything else is 0xFF: in a Shift-JIS source no other byte takes the single-byte
// path (0x80, 0xA0 and 0xFD-0xFF are invalid, the rest are lead bytes); in an EUC source the C1
// bytes 0x80-0x8D and 0x90-0x9F are characters with no Shift-JIS counterpart, so they are
// substituted.
constexpr std::array<std::uint8_t, 256> make_sb_table() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    const bool ascii = b <= 0x7F;
    const bool kana = b >= 0xA1 && b <= 0xDF;
    t[b] = ascii || kana ? static_cast<std::uint8_t>(b) : std::uint8_t{0xFF};
  }
  return t;
}

inline constexpr std::array<std::uint8_t, 256> single_byte_map = make_sb_table();

// In the order of the export ordinals of the basic converters (generated).
extern const pair_defaults pair_table[16];

// Every ordered pair of names of the two families, but sh-uh (generated).
extern const named_pair named_pair_table[22];

// The default table of each of them, in the same order, ready for the converters (generated).
extern const user_conv_table* const named_pair_default_tables[22];

}  // namespace vuk::host::detail
