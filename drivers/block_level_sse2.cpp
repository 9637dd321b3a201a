// The SSE2 level of the block path: 16 bytes a step, on every x86-64 CPU. SSE2 has no byte
// shuffle, so the sets are asked byte by byte.
#include "drivers/block_levels.h"

namespace vuk::drivers {

#if defined(VUK_HAVE_BLOCK_LEVELS)

namespace sse2 {
#define VUK_BLOCK_TARGET __attribute__((target("sse2")))
inline constexpr unsigned lanes = 16;
inline constexpr bool byte_shuffle = false;
inline constexpr bool popcount_instruction = false;  // not in every x86-64 CPU
using vec = __m128i;

VUK_BLOCK_TARGET inline vec load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
VUK_BLOCK_TARGET inline void store(std::uint8_t* p, vec v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
VUK_BLOCK_TARGET inline vec splat(std::uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
VUK_BLOCK_TARGET inline vec add(vec a, vec b) { return _mm_add_epi8(a, b); }
VUK_BLOCK_TARGET inline vec sub(vec a, vec b) { return _mm_sub_epi8(a, b); }
VUK_BLOCK_TARGET inline vec and_(vec a, vec b) { return _mm_and_si128(a, b); }
VUK_BLOCK_TARGET inline vec or_(vec a, vec b) { return _mm_or_si128(a, b); }
VUK_BLOCK_TARGET inline vec andnot(vec m, vec b) { return _mm_andnot_si128(m, b); }
VUK_BLOCK_TARGET inline vec eq(vec a, vec b) { return _mm_cmpeq_epi8(a, b); }
VUK_BLOCK_TARGET inline vec max_u8(vec a, vec b) { return _mm_max_epu8(a, b); }
VUK_BLOCK_TARGET inline vec min_u8(vec a, vec b) { return _mm_min_epu8(a, b); }
VUK_BLOCK_TARGET inline vec avg_u8(vec a, vec b) { return _mm_avg_epu8(a, b); }
VUK_BLOCK_TARGET inline vec gt_i8(vec a, vec b) { return _mm_cmpgt_epi8(a, b); }
VUK_BLOCK_TARGET inline vec top_bit_lanes(vec x) { return gt_i8(_mm_setzero_si128(), x); }
VUK_BLOCK_TARGET inline vec select(vec m, vec a, vec b) { return or_(and_(m, a), andnot(m, b)); }
VUK_BLOCK_TARGET inline vec select_by_top_bit(vec m, vec a, vec b) {
  return select(top_bit_lanes(m), a, b);
}
VUK_BLOCK_TARGET inline std::uint64_t sign_bits(vec v) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(v));
}
VUK_BLOCK_TARGET inline vec shift_up(vec v) { return _mm_slli_si128(v, 1); }
// Each byte of the low and high half of the mask spread over its eight lanes, then one bit kept.
VUK_BLOCK_TARGET inline vec byte_mask(std::uint64_t m) {
  constexpr std::uint64_t spread = 0x0101010101010101u;
  const vec bytes = _mm_set_epi64x(static_cast<long long>(((m >> 8) & 0xFF) * spread),
                                   static_cast<long long>((m & 0xFF) * spread));
  const vec bit = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201u));
  return eq(and_(bytes, bit), bit);
}
// SSE2 has no byte shuffle: the set is asked byte by byte.
struct set_lookup {
  const byte_set& set;
  explicit set_lookup(const byte_set& s) : set(s) {}
  VUK_BLOCK_TARGET std::uint64_t members(const std::uint8_t* p, vec) const {
    std::uint64_t m = 0;
    for (unsigned i = 0; i < lanes; ++i) m |= std::uint64_t{set.has(p[i])} << i;
    return m;
  }
};

// The bytes that may start a character, byte by byte; with `halves` (from Shift-JIS) a lead by its
// trail's half.
struct start_lookup {
  const block_sets& sets;
  explicit start_lookup(const block_sets& s) : sets(s) {}
  template <bool halves>
  VUK_BLOCK_TARGET std::uint64_t members(const std::uint8_t* p, vec, vec) const {
    std::uint64_t m = 0;
    for (unsigned i = 0; i < lanes; ++i) {
      const bool second = halves && p[i] >= 0x80 && p[i + 1] >= 0x9F;
      const bool in = second ? sets.second_half_starts.has(p[i]) : sets.starts.has(p[i]);
      m |= std::uint64_t{in} << i;
    }
    return m;
  }
};

// Lane by lane, beside the valid-trail test.
struct checked_lookup {
  static constexpr bool tests_validity = false;
  const block_sets& sets;
  explicit checked_lookup(const block_sets& s) : sets(s) {}
  template <direction, unsigned>
  VUK_BLOCK_TARGET std::uint64_t stops(const std::uint8_t* p, vec, vec, std::uint64_t leads) const {
    std::uint64_t m = 0;
    for (; leads != 0; leads &= leads - 1) {
      const auto i = static_cast<unsigned>(__builtin_ctzll(leads));
      if (sets.checked.has(p[i]) && sets.stops_trail(p[i], p[i + 1])) m |= std::uint64_t{1} << i;
    }
    return m;
  }
};

#include "drivers/block_kernel.h"
#undef VUK_BLOCK_TARGET
}  // namespace sse2

constinit const block_steps sse2_block_steps = sse2::level_steps(block_level::sse2);

#endif  // VUK_HAVE_BLOCK_LEVELS

}  // namespace vuk::drivers
