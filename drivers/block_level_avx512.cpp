// The AVX-512 level of the block path: 64 bytes a step (the foundation and BW). A build for the
// tests compiles this unit once more with its operations emulated (VUK_AVX512_EMULATION), into a
// library of its own that holds nothing else (tests/support/block_levels.h).
#include "drivers/block_levels.h"
#if defined(VUK_AVX512_EMULATION)
#include VUK_AVX512_EMULATION
#endif

namespace vuk::drivers {

#if defined(VUK_HAVE_BLOCK_LEVELS)

// 64 lanes. A compare gives a mask register, widened into lanes of all ones where the step
// takes a vector; the lookups keep theirs as masks, since the step wants their lanes as bits.
// GCC 12's AVX-512 intrinsics start many results from an undefined vector, which it then warns
// is uninitialized where they are inlined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// A build for the tests may name a header that does this level's operations in portable code
// (VUK_AVX512_EMULATION), to hold the level to the character driver on a CPU without AVX-512;
// the level then needs AVX2 for the operations it shares with that level.
#if defined(VUK_AVX512_EMULATION)
#define VUK_AVX512_EMULATION_NAMES
#include VUK_AVX512_EMULATION
#endif
namespace avx512 {
#if defined(VUK_AVX512_EMULATION)
#define VUK_BLOCK_TARGET __attribute__((target("avx2,bmi,popcnt")))
#else
#define VUK_BLOCK_TARGET __attribute__((target("avx512f,avx512bw,bmi,popcnt")))
#endif
inline constexpr unsigned lanes = 64;
inline constexpr bool byte_shuffle = true;  // SSSE3's, on eight lanes at a time
inline constexpr bool popcount_instruction = true;
using vec = __m512i;

VUK_BLOCK_TARGET inline vec load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
VUK_BLOCK_TARGET inline void store(std::uint8_t* p, vec v) { _mm512_storeu_si512(p, v); }
VUK_BLOCK_TARGET inline vec splat(std::uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }
VUK_BLOCK_TARGET inline vec add(vec a, vec b) { return _mm512_add_epi8(a, b); }
VUK_BLOCK_TARGET inline vec sub(vec a, vec b) { return _mm512_sub_epi8(a, b); }
VUK_BLOCK_TARGET inline vec and_(vec a, vec b) { return _mm512_and_si512(a, b); }
VUK_BLOCK_TARGET inline vec or_(vec a, vec b) { return _mm512_or_si512(a, b); }
VUK_BLOCK_TARGET inline vec andnot(vec m, vec b) { return _mm512_andnot_si512(m, b); }
VUK_BLOCK_TARGET inline vec eq(vec a, vec b) {
  return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a, b));
}
VUK_BLOCK_TARGET inline vec max_u8(vec a, vec b) { return _mm512_max_epu8(a, b); }
VUK_BLOCK_TARGET inline vec min_u8(vec a, vec b) { return _mm512_min_epu8(a, b); }
VUK_BLOCK_TARGET inline vec avg_u8(vec a, vec b) { return _mm512_avg_epu8(a, b); }
VUK_BLOCK_TARGET inline vec gt_i8(vec a, vec b) {
  return _mm512_movm_epi8(_mm512_cmpgt_epi8_mask(a, b));
}
VUK_BLOCK_TARGET inline vec top_bit_lanes(vec x) {
  return _mm512_movm_epi8(_mm512_movepi8_mask(x));
}
// Bit by bit: a where m is set, else b (m's lanes are all ones or all zeros).
VUK_BLOCK_TARGET inline vec select(vec m, vec a, vec b) {
  return _mm512_ternarylogic_epi64(m, a, b, 0xCA);
}
VUK_BLOCK_TARGET inline vec select_by_top_bit(vec m, vec a, vec b) {
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(m), b, a);
}
VUK_BLOCK_TARGET inline std::uint64_t sign_bits(vec v) { return _mm512_movepi8_mask(v); }
// Each 128-bit quarter shifted by a byte, taking its first lane from the quarter below (the
// quarters moved up by one, quarter 0 zeroed, give alignr its lower half).
VUK_BLOCK_TARGET inline vec shift_up(vec v) {
  return _mm512_alignr_epi8(v, _mm512_maskz_shuffle_i64x2(0xFC, v, v, 0x90), 15);
}
VUK_BLOCK_TARGET inline vec byte_mask(std::uint64_t m) { return _mm512_movm_epi8(m); }

// Bit i & 7 in lane i: a set row's bit of each high nibble, as AVX2's.
VUK_BLOCK_TARGET inline vec bit_per_lane() {
  return _mm512_set1_epi64(static_cast<long long>(0x8040201008040201u));
}
VUK_BLOCK_TARGET inline vec low_nibbles(vec x) { return and_(x, splat(0x0F)); }
VUK_BLOCK_TARGET inline vec high_nibbles(vec x) { return low_nibbles(_mm512_srli_epi16(x, 4)); }
// The bit of each lane's byte in its row of a byte_set: bit (b >> 4) & 7.
VUK_BLOCK_TARGET inline vec row_bit(vec x) {
  return _mm512_shuffle_epi8(bit_per_lane(), high_nibbles(x));
}
// The lanes whose byte is in the set whose rows are `low_rows` (bytes below 0x80) and
// `high_rows`.
VUK_BLOCK_TARGET inline std::uint64_t in_rows(vec x, vec low_rows, vec high_rows) {
  const vec low = low_nibbles(x);
  const vec rows =
      _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), _mm512_shuffle_epi8(low_rows, low),
                             _mm512_shuffle_epi8(high_rows, low));
  return _mm512_test_epi8_mask(rows, row_bit(x));
}
VUK_BLOCK_TARGET inline vec broadcast(const std::uint8_t* row) {
  return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(row)));
}

// For the kana step, as AVX2's, with four quarters.
VUK_BLOCK_TARGET inline vec shuffle_bytes(vec v, vec picks) {
  return _mm512_shuffle_epi8(v, picks);
}
VUK_BLOCK_TARGET inline vec unpack_lo64(vec a, vec b) { return _mm512_unpacklo_epi64(a, b); }
VUK_BLOCK_TARGET inline vec unpack_hi64(vec a, vec b) { return _mm512_unpackhi_epi64(a, b); }
VUK_BLOCK_TARGET inline __m128i quarter(vec v, unsigned q) {
  switch (q) {
  case 0:
    return _mm512_castsi512_si128(v);
  case 1:
    return _mm512_extracti32x4_epi32(v, 1);
  case 2:
    return _mm512_extracti32x4_epi32(v, 2);
  default:
    return _mm512_extracti32x4_epi32(v, 3);
  }
}
VUK_BLOCK_TARGET inline vec from_quarters(const __m128i* q) {
  vec v = _mm512_castsi128_si512(q[0]);
  v = _mm512_inserti32x4(v, q[1], 1);
  v = _mm512_inserti32x4(v, q[2], 2);
  return _mm512_inserti32x4(v, q[3], 3);
}
VUK_BLOCK_TARGET inline vec from_words(const long long* w) {
  return _mm512_set_epi64(w[7], w[6], w[5], w[4], w[3], w[2], w[1], w[0]);
}

// A table lookup by low nibble in each half of the byte range, the high nibble picking the bit.
struct set_lookup {
  vec low_rows, high_rows;
  VUK_BLOCK_TARGET explicit set_lookup(const byte_set& s)
      : low_rows(broadcast(s.rows[0])), high_rows(broadcast(s.rows[1])) {}
  VUK_BLOCK_TARGET std::uint64_t members(const std::uint8_t*, vec x) const {
    return in_rows(x, low_rows, high_rows);
  }
};

// The bytes that may start a character: a lookup as set_lookup's, whose high half with `halves`
// (from Shift-JIS) takes the row of the trail's half.
struct start_lookup {
  vec low_rows, high_rows, second_half_rows;
  VUK_BLOCK_TARGET explicit start_lookup(const block_sets& s)
      : low_rows(broadcast(s.starts.rows[0])), high_rows(broadcast(s.starts.rows[1])),
        second_half_rows(broadcast(s.second_half_rows)) {}
  template <bool halves>
  VUK_BLOCK_TARGET std::uint64_t members(const std::uint8_t*, vec x, vec next) const {
    if constexpr (!halves) return in_rows(x, low_rows, high_rows);
    const vec low = low_nibbles(x);
    const vec high = _mm512_mask_blend_epi8(_mm512_cmpge_epu8_mask(next, splat(0x9F)),
                                            _mm512_shuffle_epi8(high_rows, low),
                                            _mm512_shuffle_epi8(second_half_rows, low));
    const vec rows =
        _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), _mm512_shuffle_epi8(low_rows, low), high);
    return _mm512_test_epi8_mask(rows, row_bit(x));
  }
};

// The trail test of every lead lane at once, as AVX2's (from Shift-JIS by the trail's half too).
struct checked_lookup {
  static constexpr bool tests_validity = true;
  vec leads_row, slot_xor;
  vec lift[lead_ranges], floor[lead_ranges];
  VUK_BLOCK_TARGET explicit checked_lookup(const block_sets& s)
      : leads_row(broadcast(s.checked.rows[1])), slot_xor(broadcast(s.slot_xor)) {
    for (unsigned k = 0; k < lead_ranges; ++k) {
      const vec first = _mm512_broadcast_i32x4(range_row(s.range_first, k, s.slots_by_half));
      const vec span = _mm512_broadcast_i32x4(range_row(s.range_span, k, s.slots_by_half));
      lift[k] = sub(sub(splat(0x7F), first), span);
      floor[k] = sub(splat(0x7E), span);
    }
  }
  // Of the lead lanes, those whose trail does not pass, testing the first `ranges` of each slot.
  template <direction D, unsigned ranges>
  VUK_BLOCK_TARGET std::uint64_t stops(const std::uint8_t*, vec x, vec next,
                                       std::uint64_t leads) const {
    const vec high = high_nibbles(x), low = low_nibbles(x);
    const vec bit = _mm512_shuffle_epi8(bit_per_lane(), high);
    const __mmask64 is_checked = _mm512_test_epi8_mask(_mm512_shuffle_epi8(leads_row, low), bit);
    // The slot of a checked lead, 0 in any other lane.
    vec slot = _mm512_maskz_mov_epi8(is_checked,
                                     _mm512_xor_si512(low, _mm512_shuffle_epi8(slot_xor, high)));
    // From Shift-JIS the entry of the trail's half.
    if constexpr (D == direction::sjis_to_euc)
      slot = or_(and_(slot, splat(7)),
                 _mm512_maskz_mov_epi8(_mm512_cmpge_epu8_mask(next, splat(0x9F)), splat(8)));
    std::uint64_t pass = in_range(0, slot, next);
    for (unsigned k = 1; k < ranges; ++k) pass |= in_range(k, slot, next);
    if constexpr (D == direction::sjis_to_euc) pass &= ~_mm512_cmpeq_epi8_mask(next, splat(0x7F));
    return leads & ~pass;
  }
  // The lanes whose trail lies in range k of their slot, as a mask.
  VUK_BLOCK_TARGET std::uint64_t in_range(unsigned k, vec slot, vec next) const {
    const vec lifted = add(next, _mm512_shuffle_epi8(lift[k], slot));
    return _mm512_cmpgt_epi8_mask(lifted, _mm512_shuffle_epi8(floor[k], slot));
  }
};

#include "drivers/block_kernel.h"
#undef VUK_BLOCK_TARGET
}  // namespace avx512
#pragma GCC diagnostic pop

constinit const block_steps avx512_block_steps = avx512::level_steps(block_level::avx512);

#endif  // VUK_HAVE_BLOCK_LEVELS

}  // namespace vuk::drivers

#if defined(VUK_AVX512_EMULATION)
// The build for the tests is a library of this level alone (CMakeLists.txt,
// vuk_add_emulated_avx512_level), which gives its record to the tests that force it
// (tests/support/block_levels.h).
extern "C" __attribute__((visibility("default"))) const vuk::drivers::block_steps*
vuk_emulated_avx512_block_steps() {
  return &vuk::drivers::avx512_block_steps;
}
#endif
