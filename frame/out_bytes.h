// The bytes one character converts to: one to three, in output order.
#pragma once

#include <cstdint>

namespace vuk::frame {

struct out_bytes {
  std::uint8_t len;
  std::uint8_t b[3];

  constexpr bool operator==(const out_bytes&) const = default;
};

constexpr out_bytes bytes(std::uint8_t b0) { return {1, {b0, 0, 0}}; }
constexpr out_bytes bytes(std::uint8_t b0, std::uint8_t b1) { return {2, {b0, b1, 0}}; }
constexpr out_bytes bytes(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
  return {3, {b0, b1, b2}};
}

// Byte arithmetic wraps modulo 256; these keep the narrowing visible and warning-free.
constexpr std::uint8_t u8(unsigned v) { return static_cast<std::uint8_t>(v & 0xFFu); }

}  // namespace vuk::frame
