// Shift-JIS to EUC character arithmetic: the standard transform, the user-defined-area transform,
// the last row of lead 0xFC, and the edge test that keeps the area's ragged half rows out.
//
// Inputs are a lead L of class BC_DOUBLE and a trail T already checked to lie in 0x40..0xFC and
// not be 0x7F. All arithmetic is on bytes and wraps modulo 256; only the edge test reads the
// user-defined-area bases as whole signed values.
#pragma once

#include <cstdint>

#include "frame/euc_code_set.h"
#include "frame/out_bytes.h"

namespace vuk::frame {

constexpr bool valid_sjis_trail(std::uint8_t t) { return t >= 0x40 && t <= 0xFC && t != 0x7F; }

// The trails of a lead by the half of its row pair they reach, as bits of a set of halves.
inline constexpr std::uint8_t first_half = 1;   // trails 0x40..0x9E: the odd row
inline constexpr std::uint8_t second_half = 2;  // trails 0x9F..0xFC: the even row above it
inline constexpr std::uint8_t both_halves = first_half | second_half;
constexpr std::uint8_t half_of(std::uint8_t trail) {
  return trail <= 0x9E ? first_half : second_half;
}

// L T -> E1 E2 of the same row and cell. Leads 0x81..0x9F give rows 1..62, 0xE0..0xEF rows
// 63..94; the first half of a lead (T <= 0x9E) is the odd row, the second half the even one.
constexpr out_bytes sjis_to_euc(std::uint8_t lead, std::uint8_t trail) {
  std::uint8_t s1 = lead;
  std::uint8_t s2 = trail;
  if (lead >= 0xE0) s1 = u8(lead - 0x40u);
  if (trail >= 0x80) s2 = u8(trail - 1u);
  s2 = u8(s2 + 0xE1u);
  s1 = u8((s1 + 0x0Fu) * 2u);
  if (s2 >= 0x7F) {
    s1 = u8(s1 + 1u);
    s2 = u8(s2 - 0x5Eu);
  }
  return bytes(u8((s1 + 1u) | 0x80u), u8(s2 | 0x80u));
}
static_assert(sjis_to_euc(0x82, 0xA0) == bytes(0xA4, 0xA2));
static_assert(sjis_to_euc(0xE0, 0x40) == bytes(0xDF, 0xA1));

// Row shift of the user-defined area, Shift-JIS to EUC: low byte of the EUC base minus low byte
// of the Shift-JIS base.
constexpr std::uint8_t udc_shift_to_euc(std::int32_t euc_base, std::int32_t sjis_base) {
  return u8(static_cast<std::uint32_t>(euc_base) - static_cast<std::uint32_t>(sjis_base));
}

// L T of the user-defined area -> R C (so, uh) or 8F R C (uj). Each lead gives two consecutive
// rows; nothing clamps R, so a shift that carries the area past 0xFE wraps.
constexpr out_bytes sjis_udc_to_euc(std::uint8_t lead, std::uint8_t trail, std::uint8_t shift,
                                    euc_code_set target) {
  std::uint8_t row = u8(2u * (lead + target.udc_lead_bias - 0x40u));
  std::uint8_t cell = trail >= 0x80 ? u8(trail - 1u) : trail;
  if (cell >= 0x9E) {
    row = u8(row + 2u);
    cell = u8(cell + 3u);
  } else {
    row = u8(row + 1u);
    cell = u8(cell + 0x61u);
  }
  row = u8(row + shift);
  return target.udc_in_ss3 ? bytes(0x8F, row, cell) : bytes(row, cell);
}
static_assert(sjis_udc_to_euc(0xF0, 0x40, 0x00, code_set_so) == bytes(0xF5, 0xA1));
static_assert(sjis_udc_to_euc(0xF0, 0x40, 0x18, code_set_uj) == bytes(0x8F, 0xF5, 0xA1));

// FC T with T <= 0x9E -> 8F FE C: the first half of lead 0xFC fills the EUC three-byte row 0xFE.
constexpr out_bytes sjis_fc_to_ss3_row_fe(std::uint8_t trail) {
  return bytes(0x8F, 0xFE, trail < 0x7F ? u8(trail + 0x61u) : u8(trail + 0x60u));
}
static_assert(sjis_fc_to_ss3_row_fe(0x80) == bytes(0x8F, 0xFE, 0xE0));

// One converter's thresholds for the edge test. With D = S - E (S the Shift-JIS base, E the EUC
// base), the second half of the last lead is excluded when the nearness condition holds and D has
// the excluding parity. The nearness condition is D + first_add < first_below; a converter with a
// second condition uses D + second_add <= second_at_most instead whenever S lies outside 0..19.
struct edge_row {
  std::int64_t first_add;
  std::int64_t first_below;
  bool has_second;
  std::int64_t second_add;
  std::int64_t second_at_most;
  bool odd_excludes;  // the parity of D that excludes: odd (true) or even (false)
};

constexpr edge_row edge_without_second(std::int64_t add, std::int64_t below, bool odd) {
  return {add, below, false, 0, 0, odd};
}
constexpr edge_row edge_with_second(std::int64_t add, std::int64_t below, std::int64_t add2,
                                    std::int64_t at_most2, bool odd) {
  return {add, below, true, add2, at_most2, odd};
}

// Whether L T, a character whose lead lies inside the area, falls in a half row that the area
// leaves out. The sums are taken in 64 bits so that no pair of 32-bit bases can overflow them.
constexpr bool udc_edge_excluded(std::uint8_t lead, std::uint8_t trail, std::int32_t sjis_base,
                                 std::int32_t euc_base, std::uint8_t first_lead,
                                 std::uint8_t last_lead, edge_row row) {
  if ((sjis_base & 1) != 0 && lead == first_lead && trail <= 0x9E) return true;
  const std::int64_t d = std::int64_t{sjis_base} - std::int64_t{euc_base};
  const bool base_is_small = sjis_base >= 0 && sjis_base < 20;
  const bool near = (row.has_second && !base_is_small) ? d + row.second_add <= row.second_at_most
                                                       : d + row.first_add < row.first_below;
  const bool parity_excludes = ((d & 1) != 0) == row.odd_excludes;
  return near && parity_excludes && lead == last_lead && trail >= 0x9F;
}

}  // namespace vuk::frame
