// The vector levels of the block path: SSE2 (16 bytes a step, every x86-64 CPU) and AVX2 (32
// bytes). Each defines the few operations the block step needs and then includes the step
// itself; function target attributes let one unit hold every level without a global -mavx2, and
// the driver picks one per call by what the CPU reports (machine_block_level).
#pragma once

#include <cstdint>
#include <cstring>

#include "drivers/block_set.h"
#include "frame/euc_to_sjis.h"
#include "frame/sjis_to_euc.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VUK_HAVE_BLOCK_LEVELS 1
#include <immintrin.h>
#endif

#include "drivers/block_kana.h"

namespace vuk::drivers {

enum class block_level : std::uint8_t { none = 0, sse2 = 1, avx2 = 2 };

// The widest level this CPU runs; a build for the tests may fix it with VUK_BLOCK_LEVEL.
inline block_level machine_block_level() {
#if defined(VUK_BLOCK_LEVEL)
  return static_cast<block_level>(VUK_BLOCK_LEVEL);
#elif defined(VUK_HAVE_BLOCK_LEVELS)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? block_level::avx2 : block_level::sse2;
#else
  return block_level::none;
#endif
}

#if defined(VUK_HAVE_BLOCK_LEVELS)

namespace sse2 {
#define VUK_BLOCK_TARGET __attribute__((target("sse2")))
inline constexpr unsigned lanes = 16;
inline constexpr bool byte_shuffle = false;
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
VUK_BLOCK_TARGET inline vec select(vec m, vec a, vec b) { return or_(and_(m, a), andnot(m, b)); }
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

// Lane by lane.
VUK_BLOCK_TARGET inline std::uint64_t held_lanes(const block_sets& sets, const std::uint8_t* p, vec,
                                                 vec, std::uint64_t m) {
  std::uint64_t held = 0;
  for (; m != 0; m &= m - 1) {
    const auto i = static_cast<unsigned>(__builtin_ctzll(m));
    if (sets.holds(p[i], p[i + 1])) held |= std::uint64_t{1} << i;
  }
  return held;
}

#include "drivers/block_kernel.h"
#undef VUK_BLOCK_TARGET
}  // namespace sse2

namespace avx2 {
#define VUK_BLOCK_TARGET __attribute__((target("avx2,bmi")))
inline constexpr unsigned lanes = 32;
inline constexpr bool byte_shuffle = true;  // SSSE3's, on eight lanes at a time
using vec = __m256i;

VUK_BLOCK_TARGET inline vec load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
VUK_BLOCK_TARGET inline void store(std::uint8_t* p, vec v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
VUK_BLOCK_TARGET inline vec splat(std::uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
VUK_BLOCK_TARGET inline vec add(vec a, vec b) { return _mm256_add_epi8(a, b); }
VUK_BLOCK_TARGET inline vec sub(vec a, vec b) { return _mm256_sub_epi8(a, b); }
VUK_BLOCK_TARGET inline vec and_(vec a, vec b) { return _mm256_and_si256(a, b); }
VUK_BLOCK_TARGET inline vec or_(vec a, vec b) { return _mm256_or_si256(a, b); }
VUK_BLOCK_TARGET inline vec andnot(vec m, vec b) { return _mm256_andnot_si256(m, b); }
VUK_BLOCK_TARGET inline vec eq(vec a, vec b) { return _mm256_cmpeq_epi8(a, b); }
VUK_BLOCK_TARGET inline vec max_u8(vec a, vec b) { return _mm256_max_epu8(a, b); }
VUK_BLOCK_TARGET inline vec min_u8(vec a, vec b) { return _mm256_min_epu8(a, b); }
VUK_BLOCK_TARGET inline vec avg_u8(vec a, vec b) { return _mm256_avg_epu8(a, b); }
VUK_BLOCK_TARGET inline vec select(vec m, vec a, vec b) { return _mm256_blendv_epi8(b, a, m); }
VUK_BLOCK_TARGET inline std::uint64_t sign_bits(vec v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}
VUK_BLOCK_TARGET inline vec shift_up(vec v) {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 15);
}
// The mask in every dword, each lane picking its byte of it and then its bit.
VUK_BLOCK_TARGET inline vec byte_mask(std::uint64_t m) {
  const vec picks = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                     2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const vec bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(m)), picks);
  const vec bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
  return eq(and_(bytes, bit), bit);
}
// The parts of a byte_set lookup that depend on the bytes alone, worked out once per block
// for every set asked about the same bytes: the low nibble picks the row, the high bit the half,
// and bits 4..6 the bit.
struct nibbles {
  vec low, bit, x;
  VUK_BLOCK_TARGET explicit nibbles(vec bytes)
      : low(and_(bytes, splat(0x0F))),
        bit(_mm256_shuffle_epi8(_mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u)),
                                and_(_mm256_srli_epi16(bytes, 4), splat(0x07)))),
        x(bytes) {}
};

VUK_BLOCK_TARGET inline std::uint64_t members_of(const byte_set& s, const nibbles& n) {
  const vec low_rows =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(s.rows[0])));
  const vec high_rows =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(s.rows[1])));
  const vec rows = _mm256_blendv_epi8(_mm256_shuffle_epi8(low_rows, n.low),
                                      _mm256_shuffle_epi8(high_rows, n.low), n.x);
  return sign_bits(eq(and_(rows, n.bit), n.bit));
}

// A table lookup by low nibble in each half of the byte range, the high nibble picking the bit.
struct set_lookup {
  vec low_rows, high_rows, bit_of;
  VUK_BLOCK_TARGET explicit set_lookup(const byte_set& s)
      : low_rows(_mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(s.rows[0])))),
        high_rows(_mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(s.rows[1])))),
        bit_of(_mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u))) {}
  VUK_BLOCK_TARGET std::uint64_t members(const std::uint8_t*, vec x) const {
    const vec low = and_(x, splat(0x0F));
    const vec rows = _mm256_blendv_epi8(_mm256_shuffle_epi8(low_rows, low),
                                        _mm256_shuffle_epi8(high_rows, low), x);
    const vec bit = _mm256_shuffle_epi8(bit_of, and_(_mm256_srli_epi16(x, 4), splat(0x07)));
    return sign_bits(eq(and_(rows, bit), bit));
  }
};

// Lead by lead: all lanes of one lead at once, its slot's trails looked up for every trail lane
// with the nibble work shared, so a block pays per distinct lead, not per lane.
VUK_BLOCK_TARGET inline std::uint64_t held_lanes(const block_sets& sets, const std::uint8_t* p,
                                                 vec x, vec next, std::uint64_t m) {
  const nibbles trails(next);
  std::uint64_t held = 0;
  while (m != 0) {
    const std::uint8_t lead = p[__builtin_ctzll(m)];
    const std::uint64_t same = m & sign_bits(eq(x, splat(lead)));
    held |= same & members_of(sets.held[sets.slot_of[lead & 0x7F]], trails);
    m &= ~same;
  }
  return held;
}

#include "drivers/block_kernel.h"
#undef VUK_BLOCK_TARGET
}  // namespace avx2

#endif  // VUK_HAVE_BLOCK_LEVELS

}  // namespace vuk::drivers
