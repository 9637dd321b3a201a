// What the character arithmetic needs to know of each EUC code set.
#pragma once

#include <cstdint>

namespace vuk::frame {

struct euc_code_set {
  // Subtracted from the user-defined row on the way to Shift-JIS (and added, less 0x40, on the
  // way back). The three values differ and are not interchangeable.
  std::uint8_t udc_lead_bias;
  // The user-defined area lies in SS3 rows (three bytes) rather than two-byte rows.
  bool udc_in_ss3;
};

inline constexpr euc_code_set code_set_so{0x4A, false};
inline constexpr euc_code_set code_set_uh{0x4B, false};
inline constexpr euc_code_set code_set_uj{0x3E, true};

}  // namespace vuk::frame
