// What the host's two Unicode paths (UTF-8, and ISO-2022-JP with CP50220 and CP50221) both use:
// a character's bytes packed in one word, the byte order mark read and written, and names
// compared without case.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vuk::host::unicode_common {

// A packed word holds a character's bytes, first byte lowest, and their count in the top byte.
constexpr std::uint32_t packed_length(std::uint32_t v) { return v >> 24; }

// U+3042 is E3 81 82: packed 0x038281E3.
constexpr std::uint32_t pack_utf8(std::uint32_t cp) {
  if (cp < 0x80) return 1u << 24 | cp;
  if (cp < 0x800) return 2u << 24 | (0x80 | (cp & 0x3F)) << 8 | (0xC0 | cp >> 6);
  return 3u << 24 | (0x80 | (cp & 0x3F)) << 16 | (0x80 | ((cp >> 6) & 0x3F)) << 8 |
         (0xE0 | cp >> 12);
}
static_assert(pack_utf8(0x3042) == 0x038281E3);

// Writes the packed word's bytes at q, which has room for them.
inline void write_packed(std::uint8_t* q, std::uint32_t v) {
  for (std::uint32_t i = 0; i < packed_length(v); ++i) q[i] = static_cast<std::uint8_t>(v >> 8 * i);
}

inline constexpr std::uint8_t byte_order_mark[] = {0xEF, 0xBB, 0xBF};

// Whether the bytes from p to end begin with a UTF-8 byte order mark.
inline bool starts_with_byte_order_mark(const std::uint8_t* p, const std::uint8_t* end) {
  return end - p >= 3 && std::memcmp(p, byte_order_mark, 3) == 0;
}

// Writes the byte order mark at q and moves q past it; false, writing nothing, where the room
// up to q_end is too small.
inline bool put_byte_order_mark(std::uint8_t*& q, const std::uint8_t* q_end) {
  if (static_cast<std::size_t>(q_end - q) < sizeof byte_order_mark) return false;
  std::memcpy(q, byte_order_mark, sizeof byte_order_mark);
  q += sizeof byte_order_mark;
  return true;
}

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

// Whether two names are the same but for the case of their ASCII letters.
constexpr bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace vuk::host::unicode_common
