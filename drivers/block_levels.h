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
VUK_BLOCK_TARGET inline vec broadcast(const std::uint8_t* row) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(row)));
}

// A table lookup by low nibble in each half of the byte range, the high nibble picking the bit.
struct set_lookup {
  vec low_rows, high_rows, bit_of;
  VUK_BLOCK_TARGET explicit set_lookup(const byte_set& s)
      : low_rows(broadcast(s.rows[0])), high_rows(broadcast(s.rows[1])),
        bit_of(_mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u))) {}
  VUK_BLOCK_TARGET std::uint64_t members(const std::uint8_t*, vec x) const {
    const vec low = and_(x, splat(0x0F));
    const vec rows = _mm256_blendv_epi8(_mm256_shuffle_epi8(low_rows, low),
                                        _mm256_shuffle_epi8(high_rows, low), x);
    const vec bit = _mm256_shuffle_epi8(bit_of, and_(_mm256_srli_epi16(x, 4), splat(0x07)));
    return sign_bits(eq(and_(rows, bit), bit));
  }
};

// The trail test of every lead lane at once, in place of the valid-trail test: a checked lead
// (its low nibble picks its row of checked leads, the high half of the set: leads are 0x80 and
// above) finds its range at its hash slot, any other lead the valid trails at slot 0.
struct checked_lookup {
  static constexpr bool tests_validity = true;
  vec leads_row, bit_of, hash_add;
  vec first[lead_ranges], span[lead_ranges];
  __m128i hash_shift;
  VUK_BLOCK_TARGET explicit checked_lookup(const block_sets& s)
      : leads_row(broadcast(s.checked.rows[1])),
        bit_of(_mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u))),
        hash_add(splat(s.hash.add)), hash_shift(_mm_cvtsi32_si128(s.hash.shift)) {
    for (unsigned k = 0; k < lead_ranges; ++k) {
      first[k] = broadcast(s.range_first[k]);
      span[k] = broadcast(s.range_span[k]);
    }
  }
  // Of the lead lanes, those whose trail does not pass, testing the first `ranges` of each slot.
  template <direction D, unsigned ranges>
  VUK_BLOCK_TARGET std::uint64_t stops(const std::uint8_t*, vec x, vec next,
                                       std::uint64_t leads) const {
    const vec low = and_(x, splat(0x0F));
    const vec bit = _mm256_shuffle_epi8(bit_of, and_(_mm256_srli_epi16(x, 4), splat(0x07)));
    const vec is_checked = eq(and_(_mm256_shuffle_epi8(leads_row, low), bit), bit);
    const vec mixed = add(_mm256_xor_si256(x, _mm256_srl_epi16(x, hash_shift)), hash_add);
    const vec slot = and_(and_(mixed, splat(0x0F)), is_checked);
    vec pass = in_range(0, slot, next);
    for (unsigned k = 1; k < ranges; ++k) pass = or_(pass, in_range(k, slot, next));
    if constexpr (D == direction::sjis_to_euc) pass = andnot(eq(next, splat(0x7F)), pass);
    return leads & ~sign_bits(pass);
  }
  VUK_BLOCK_TARGET vec in_range(unsigned k, vec slot, vec next) const {
    const vec from = sub(next, _mm256_shuffle_epi8(first[k], slot));
    return eq(min_u8(from, _mm256_shuffle_epi8(span[k], slot)), from);
  }
};

#include "drivers/block_kernel.h"
#undef VUK_BLOCK_TARGET
}  // namespace avx2

#endif  // VUK_HAVE_BLOCK_LEVELS

}  // namespace vuk::drivers
