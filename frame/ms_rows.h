// The rows of ms that its converters to EUC never convert by arithmetic: row 8's second half,
// rows 9 to 14, row 15's first half, row 84's second half, and the one character 98 C1 (row 48,
// cell 35). They are the vendor rows of the Windows code set; an extension list may still map
// single characters of them before this test is reached.
#pragma once

#include <cstdint>

#include "frame/sjis_to_euc.h"

namespace vuk::frame {

constexpr bool ms_fixed_row(std::uint8_t lead, std::uint8_t trail) {
  if (lead == 0x98) return trail == 0xC1;
  if (lead == 0x84) return trail >= 0x9F;
  if (lead >= 0x85 && lead <= 0x87) return true;
  if (lead == 0x88) return trail <= 0x9E;
  if (lead == 0xEA) return trail >= 0x9F;
  return false;
}
static_assert(ms_fixed_row(0x98, 0xC1) && !ms_fixed_row(0x98, 0xC0));
static_assert(ms_fixed_row(0x88, 0x9E) && !ms_fixed_row(0x88, 0x9F));

// The leads that hold any of those rows: every other lead is free of them.
constexpr bool ms_vendor_lead(std::uint8_t lead) {
  return (lead >= 0x84 && lead <= 0x88) || lead == 0x98 || lead == 0xEA;
}
static_assert([] {
  for (unsigned lead = 0; lead < 256; ++lead)
    for (unsigned trail = 0; trail < 256; ++trail)
      if (ms_fixed_row(std::uint8_t(lead), std::uint8_t(trail)) &&
          !ms_vendor_lead(std::uint8_t(lead)))
        return false;
  return true;
}());

// The halves of a vendor lead's trails that hold none of those rows (0 for every other lead,
// which the converter's own lead rule decides).
constexpr std::uint8_t ms_plain_halves(std::uint8_t lead) {
  if (lead == 0x84 || lead == 0x98 || lead == 0xEA) return first_half;
  if (lead == 0x88) return second_half;
  return 0;
}

static_assert([] {
  for (unsigned lead = 0; lead < 256; ++lead)
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
      if ((ms_plain_halves(std::uint8_t(lead)) & half_of(std::uint8_t(trail))) != 0 &&
          ms_fixed_row(std::uint8_t(lead), std::uint8_t(trail)))
        return false;
  return true;
}());

}  // namespace vuk::frame
