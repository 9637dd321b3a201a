// Outside bytes (file names, user-table text, input) as messages quote them: control bytes,
// DEL and bytes that are not well-formed UTF-8 become \xHH, so a message can neither move a
// terminal's cursor nor be cut by a NUL. Header-only: the host library and the tool share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vuk::host {

// The length of the well-formed UTF-8 character at the start of s that is no C1 control, or 0.
inline std::size_t printable_utf8_length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b = byte(0);
  std::size_t n = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF)
    n = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  }
  if (n == 0 || s.size() < n || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  if (b == 0xC2 && byte(1) <= 0x9F) return 0;  // U+0080..U+009F, the C1 controls
  return n;
}

inline std::string printable(std::string_view s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(s.size());
  while (!s.empty()) {
    const auto b = static_cast<std::uint8_t>(s[0]);
    std::size_t n = b >= 0x20 && b < 0x7F ? 1 : b >= 0x80 ? printable_utf8_length(s) : 0;
    if (b == '\\' || n == 0) {
      r += '\\';
      if (b == '\\') {
        r += '\\';
      } else {
        r += 'x';
        r += digits[b >> 4];
        r += digits[b & 0xF];
      }
      n = 1;
    } else {
      r.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return r;
}

}  // namespace vuk::host
