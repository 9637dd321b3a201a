// The AVX2 level of the block path: 32 bytes a step, the sets looked up by byte shuffles.
#include "drivers/block_levels.h"

namespace vuk::drivers {

#if defined(VUK_HAVE_BLOCK_LEVELS)

namespace avx2 {
#define VUK_BLOCK_TARGET __attribute__((target("avx2,bmi,popcnt")))
inline constexpr unsigned lanes = 32;
inline constexpr bool byte_shuffle = true;  // SSSE3's, on eight lanes at a time
inline constexpr bool popcount_instruction = true;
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
VUK_BLOCK_TARGET inline vec gt_i8(vec a, vec b) { return _mm256_cmpgt_epi8(a, b); }
VUK_BLOCK_TARGET inline vec top_bit_lanes(vec x) { return gt_i8(_mm256_setzero_si256(), x); }
VUK_BLOCK_TARGET inline vec select(vec m, vec a, vec b) { return _mm256_blendv_epi8(b, a, m); }
VUK_BLOCK_TARGET inline vec select_by_top_bit(vec m, vec a, vec b) {
  return _mm256_blendv_epi8(b, a, m);
}
VUK_BLOCK_TARGET inline std::uint64_t sign_bits(vec v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}
VUK_BLOCK_TARGET inline vec shift_up(vec v) {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 15);
}
// Bit i & 7 in lane i: byte_mask's bits, and a set row's bit of each high nibble, which picks it
// from the constant's every 8 lanes (so that a nibble of 8..15 picks as one of 0..7).
VUK_BLOCK_TARGET inline vec bit_per_lane() {
  return _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
}
VUK_BLOCK_TARGET inline vec low_nibbles(vec x) { return and_(x, splat(0x0F)); }
VUK_BLOCK_TARGET inline vec high_nibbles(vec x) { return low_nibbles(_mm256_srli_epi16(x, 4)); }
// The bit of each lane's byte in its row of a byte_set: bit (b >> 4) & 7.
VUK_BLOCK_TARGET inline vec row_bit(vec x) {
  return _mm256_shuffle_epi8(bit_per_lane(), high_nibbles(x));
}
// Whether each lane's byte is in the set whose rows are `low_rows` (bytes below 0x80) and
// `high_rows`.
VUK_BLOCK_TARGET inline vec in_rows(vec x, vec low_rows, vec high_rows) {
  const vec low = low_nibbles(x);
  const vec rows = _mm256_blendv_epi8(_mm256_shuffle_epi8(low_rows, low),
                                      _mm256_shuffle_epi8(high_rows, low), x);
  const vec bit = row_bit(x);
  return eq(and_(rows, bit), bit);
}

// The mask in every dword, each lane picking its byte of it and then its bit.
VUK_BLOCK_TARGET inline vec byte_mask(std::uint64_t m) {
  const vec picks = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                     2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const vec bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(m)), picks);
  const vec bit = bit_per_lane();
  return eq(and_(bytes, bit), bit);
}
VUK_BLOCK_TARGET inline vec broadcast(const std::uint8_t* row) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(row)));
}

// For the kana step: the byte shuffle within each 128-bit quarter, the low or high eight bytes
// of each quarter of a beside those of b, quarter q, and a vector of quarters or of 64-bit words.
VUK_BLOCK_TARGET inline vec shuffle_bytes(vec v, vec picks) {
  return _mm256_shuffle_epi8(v, picks);
}
VUK_BLOCK_TARGET inline vec unpack_lo64(vec a, vec b) { return _mm256_unpacklo_epi64(a, b); }
VUK_BLOCK_TARGET inline vec unpack_hi64(vec a, vec b) { return _mm256_unpackhi_epi64(a, b); }
VUK_BLOCK_TARGET inline __m128i quarter(vec v, unsigned q) {
  return q == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
}
VUK_BLOCK_TARGET inline vec from_quarters(const __m128i* q) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(q[0]), q[1], 1);
}
VUK_BLOCK_TARGET inline vec from_words(const long long* w) {
  return _mm256_setr_epi64x(w[0], w[1], w[2], w[3]);
}

// A table lookup by low nibble in each half of the byte range, the high nibble picking the bit.
struct set_lookup {
  vec low_rows, high_rows;
  VUK_BLOCK_TARGET explicit set_lookup(const byte_set& s)
      : low_rows(broadcast(s.rows[0])), high_rows(broadcast(s.rows[1])) {}
  VUK_BLOCK_TARGET std::uint64_t members(const std::uint8_t*, vec x) const {
    return sign_bits(in_rows(x, low_rows, high_rows));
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
    if constexpr (!halves) return sign_bits(in_rows(x, low_rows, high_rows));
    const vec low = low_nibbles(x);
    const vec high = _mm256_blendv_epi8(_mm256_shuffle_epi8(high_rows, low),
                                        _mm256_shuffle_epi8(second_half_rows, low),
                                        eq(max_u8(next, splat(0x9F)), next));
    const vec rows = _mm256_blendv_epi8(_mm256_shuffle_epi8(low_rows, low), high, x);
    const vec bit = row_bit(x);
    return sign_bits(eq(and_(rows, bit), bit));
  }
};

// The trail test of every lead lane at once, in place of the valid-trail test: a checked lead
// (its low nibble picks its row of checked leads, the high half of the set: leads are 0x80 and
// above) finds its range at its slot (its low nibble exclusive-or its high nibble's value), any
// other lead the valid trails at slot 0. From Shift-JIS the table's first eight entries are the
// slots' ranges of the first half, the last eight those of the second, and a lane's entry is its
// slot plus 8 where its trail lies in the second half.
struct checked_lookup {
  static constexpr bool tests_validity = true;
  vec leads_row, slot_xor;
  // Range k of a slot, first..first + span, as a signed compare: the trail moved by `lift`
  // (0x7F - first - span) puts the range's last trail at 0x7F, and the range is what then lies
  // above `floor` (0x7E - span). A span of 0xFF (a slot no lead takes) passes nothing.
  vec lift[lead_ranges], floor[lead_ranges];
  VUK_BLOCK_TARGET explicit checked_lookup(const block_sets& s)
      : leads_row(broadcast(s.checked.rows[1])), slot_xor(broadcast(s.slot_xor)) {
    for (unsigned k = 0; k < lead_ranges; ++k) {
      const vec first = _mm256_broadcastsi128_si256(range_row(s.range_first, k, s.slots_by_half));
      const vec span = _mm256_broadcastsi128_si256(range_row(s.range_span, k, s.slots_by_half));
      lift[k] = sub(sub(splat(0x7F), first), span);
      floor[k] = sub(splat(0x7E), span);
    }
  }
  // Of the lead lanes, those whose trail does not pass, testing the first `ranges` of each slot.
  template <direction D, unsigned ranges>
  VUK_BLOCK_TARGET std::uint64_t stops(const std::uint8_t*, vec x, vec next,
                                       std::uint64_t leads) const {
    const vec high = high_nibbles(x), low = low_nibbles(x);
    const vec bit = _mm256_shuffle_epi8(bit_per_lane(), high);
    const vec is_checked = eq(and_(_mm256_shuffle_epi8(leads_row, low), bit), bit);
    vec slot = and_(_mm256_xor_si256(low, _mm256_shuffle_epi8(slot_xor, high)), is_checked);
    if constexpr (D == direction::sjis_to_euc)
      slot = or_(and_(slot, splat(7)), and_(eq(max_u8(next, splat(0x9F)), next), splat(8)));
    vec pass = in_range(0, slot, next);
    for (unsigned k = 1; k < ranges; ++k) pass = or_(pass, in_range(k, slot, next));
    if constexpr (D == direction::sjis_to_euc) pass = andnot(eq(next, splat(0x7F)), pass);
    return leads & ~sign_bits(pass);
  }
  VUK_BLOCK_TARGET vec in_range(unsigned k, vec slot, vec next) const {
    const vec lifted = add(next, _mm256_shuffle_epi8(lift[k], slot));
    return gt_i8(lifted, _mm256_shuffle_epi8(floor[k], slot));
  }
};

#include "drivers/block_kernel.h"
#undef VUK_BLOCK_TARGET
}  // namespace avx2

constinit const block_steps avx2_block_steps = avx2::level_steps(block_level::avx2);

#endif  // VUK_HAVE_BLOCK_LEVELS

}  // namespace vuk::drivers
