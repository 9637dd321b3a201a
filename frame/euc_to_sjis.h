// EUC to Shift-JIS character arithmetic: the standard transform, the user-defined-area transform
// and the SS3 row 0xFE.
//
// Inputs have been checked to lie in 0xA1..0xFE (trail, or SS3 row and cell). All arithmetic is
// on bytes and wraps modulo 256.
#pragma once

#include <cstdint>

#include "frame/euc_code_set.h"
#include "frame/out_bytes.h"

namespace vuk::frame {

constexpr bool valid_euc_byte(std::uint8_t b) { return b >= 0xA1 && b != 0xFF; }

// A Shift-JIS trail never takes the value 0x7F: the cells above it move up by one.
constexpr std::uint8_t sjis_trail_from(std::uint8_t j2) { return j2 >= 0x7F ? u8(j2 + 1u) : j2; }

// E1 E2 -> S1 S2 of the same row and cell. An even row borrows the upper half of the odd row
// below it: A1 FE and A2 A1 are the adjacent codes 81 9E and 81 9F.
constexpr out_bytes euc_to_sjis(std::uint8_t lead, std::uint8_t trail) {
  std::uint8_t j1 = u8(lead ^ 0x80u);
  std::uint8_t j2 = u8(trail ^ 0x80u);
  if ((j1 & 1u) == 0) {
    j1 = u8(j1 - 1u);
    j2 = u8(j2 + 0x5Eu);
  }
  j2 = u8(j2 + 0x1Fu);
  std::uint8_t s1 = u8((j1 >> 1) + 0x71u);
  if (s1 >= 0xA0) s1 = u8(s1 + 0x40u);
  return bytes(s1, sjis_trail_from(j2));
}
static_assert(euc_to_sjis(0xA4, 0xA2) == bytes(0x82, 0xA0));
static_assert(euc_to_sjis(0xDF, 0xA1) == bytes(0xE0, 0x40));

// Row shift of the user-defined area, EUC to Shift-JIS: the opposite of udc_shift_to_euc.
constexpr std::uint8_t udc_shift_to_sjis(std::int32_t euc_base, std::int32_t sjis_base) {
  return u8(static_cast<std::uint32_t>(sjis_base) - static_cast<std::uint32_t>(euc_base));
}

// Key byte B (two-byte lead, or SS3 row) and cell C of the user-defined area -> S1 S2. The parity
// is that of the shifted row, not of B, and there is no 0xA0 step: the lead wraps unchecked.
constexpr out_bytes euc_udc_to_sjis(std::uint8_t key, std::uint8_t cell, std::uint8_t shift,
                                    euc_code_set source) {
  std::uint8_t r = u8((key ^ 0x80u) + shift);
  std::uint8_t j2 = u8(cell ^ 0x80u);
  if ((r & 1u) == 0) {
    r = u8(r - 1u);
    j2 = u8(j2 + 0x5Eu);
  }
  j2 = u8(j2 + 0x1Fu);
  return bytes(u8((r >> 1) - source.udc_lead_bias), sjis_trail_from(j2));
}
static_assert(euc_udc_to_sjis(0xF5, 0xA1, 0x00, code_set_so) == bytes(0xF0, 0x40));
static_assert(euc_udc_to_sjis(0xFE, 0xFE, 0x00, code_set_uj) == bytes(0x00, 0xFC));

// 8F FE C -> FC S2: the SS3 row 0xFE fills the first half (0x40..0x9E) of lead 0xFC.
constexpr out_bytes ss3_row_fe_to_sjis(std::uint8_t cell) {
  return bytes(0xFC, sjis_trail_from(u8(cell - 0x61u)));
}
static_assert(ss3_row_fe_to_sjis(0xE0) == bytes(0xFC, 0x80));

}  // namespace vuk::frame
