// The block step, written once and included by each vector level inside its own namespace, where
// VUK_BLOCK_TARGET names the level's instruction set and these stand ready:
//   lanes, vec, load, store, splat, add, sub, and_, or_, andnot, eq, max_u8, min_u8, avg_u8,
//   gt_i8 (signed a > b per lane), top_bit_lanes (all ones where a lane is 0x80 or above),
//   select (per lane: a where the mask is set, else b), select_by_top_bit (the same by the top
//   bit of each lane of the mask), sign_bits (vec -> bit per lane),
//   byte_mask (bit per lane -> vec), shift_up (lane i takes lane i - 1, lane 0 takes 0), and
//   set_lookup (the call's byte_set, asked per block with members), checked_lookup (of the
//   lead lanes, those whose trail a checked lead's range leaves out; with tests_validity, also
//   those with no valid trail), and byte_shuffle (whether the level has SSSE3's byte shuffle,
//   for the kana step; with 32 lanes or more also shuffle_bytes, unpack_lo64, unpack_hi64,
//   quarter, from_quarters and from_words, which work on 128-bit quarters).
// No include guard: each level includes it once, in its own unit.

VUK_BLOCK_TARGET inline vec ge_u8(vec x, std::uint8_t c) { return eq(max_u8(x, splat(c)), x); }

// Bit i: byte i + 1 of the block (the lane of `next`) is a valid trail.
template <direction D> VUK_BLOCK_TARGET inline std::uint64_t valid_trails(vec next) {
  if constexpr (D == direction::sjis_to_euc) {
    const vec from_40 = sub(next, splat(0x40));  // 0x40..0xFC, never 0x7F
    return sign_bits(andnot(eq(next, splat(0x7F)), eq(min_u8(from_40, splat(0xBC)), from_40)));
  } else {
    const vec from_a1 = sub(next, splat(0xA1));  // 0xA1..0xFE
    return sign_bits(eq(min_u8(from_a1, splat(0x5D)), from_a1));
  }
}

// The standard transform in every lane: a lead lane (with its trail in `next`) becomes the first
// output byte, a trail lane the second, any other lane stays. The arithmetic is sjis_to_euc's
// and euc_to_sjis's, regrouped per output byte; the equivalence tests hold the two together.
// With `only_characters` (the lanes are leads, their trails and single bytes below 0x80, as in
// a block's lanes up to its first stop), an EUC trail is told by its top bit alone.
template <direction D, bool only_characters = false>
VUK_BLOCK_TARGET inline vec standard_lanes(vec x, vec next, vec leads) {
  if constexpr (D == direction::sjis_to_euc) {
    const vec trails = shift_up(leads);
    // E1 = (2 * (L - 0x40 above 0xDF) + 0x1F + second half) | 0x80, where the 0x40 drops out:
    // doubled, it is 0x80, which the final | 0x80 sets anyway.
    const vec e1 = or_(sub(add(add(x, x), splat(0x1F)), ge_u8(next, 0x9F)), splat(0x80));
    // E2 = (T - (1 from 0x80) - 0x1F - (0x5E in the second half)) | 0x80
    const vec t = add(x, top_bit_lanes(x));
    const vec e2 = or_(sub(sub(t, splat(0x1F)), and_(ge_u8(x, 0x9F), splat(0x5E))), splat(0x80));
    return select(leads, e1, select(trails, e2, x));
  } else {
    // S1 = (L + 1) / 2 + 0x30, moved up by 0x40 from 0xA0 (of 0x81..0xAF, the signed bytes
    // above 0x9F)
    const vec half_row = add(avg_u8(x, splat(0)), splat(0x30));
    const vec s1 = add(half_row, and_(gt_i8(half_row, splat(0x9F)), splat(0x40)));
    // S2 = T - 0x61 (+ 0x5E after an even lead), skipping 0x7F
    const vec even_lead = eq(and_(shift_up(x), splat(1)), splat(0));
    const vec j2 = add(sub(x, splat(0x61)), and_(even_lead, splat(0x5E)));
    const vec s2 = sub(j2, ge_u8(j2, 0x7F));
    if constexpr (only_characters) return select(leads, s1, select_by_top_bit(x, s2, x));
    return select(leads, s1, select(shift_up(leads), s2, x));
  }
}

template <direction D> inline std::uint8_t second_output_byte(std::uint8_t lead, std::uint8_t t) {
  return D == direction::sjis_to_euc ? frame::sjis_to_euc(lead, t).b[1]
                                     : frame::euc_to_sjis(lead, t).b[1];
}

// Of the lead lanes, those whose trail stops the block: no valid trail, or (where `ranges` is not
// 0: some leads are checked, with that many ranges) one the lead's ranges leave out.
template <direction D, unsigned ranges>
VUK_BLOCK_TARGET inline std::uint64_t trail_stops(const checked_lookup& checks,
                                                  const std::uint8_t* p, vec x, vec next,
                                                  std::uint64_t leads) {
  if constexpr (ranges != 0 && checked_lookup::tests_validity)
    return checks.template stops<D, ranges>(p, x, next, leads);
  std::uint64_t stops = leads & ~valid_trails<D>(next);
  if constexpr (ranges != 0) stops |= checks.template stops<D, ranges>(p, x, next, leads);
  return stops;
}

// A block as the step reads it: its bytes, their conversion where all are plain, and the lanes
// of its leads, trails and stops.
struct block_view {
  const std::uint8_t* p;
  vec x, next, converted;
  std::uint64_t members, leads, trails, stops;
};

#include "drivers/block_kana.h"

// Converts block after block while input and room both exceed one block, each block whose
// characters are all plain written whole; at the first block that is not, its plain prefix is
// written and the run ends, leaving the next character to the character driver. A character cut
// by the block's end is finished here, so nothing is written beyond what is reported.
// With `ranges` not 0, some leads have valid trails that stop a block (the call's sets say which),
// and each checked lead's first `ranges` ranges are tested; with `halves`, some leads start a
// character in one half of the trails only. A block that stops goes to the kana
// step, which goes on where the stop is a kana (and changes the lengths); the inner loop
// stays free of calls, so its constants stay in registers.
template <direction D, unsigned ranges, bool halves>
VUK_BLOCK_TARGET inline block_run convert_blocks(const block_sets& sets, const kana_sets& kana,
                                                 const std::uint8_t* in, std::uint32_t in_left,
                                                 std::uint8_t* out, std::uint32_t out_left) {
  constexpr std::uint64_t all = lanes_below(lanes);
  const start_lookup starts(sets);
  const checked_lookup checks(sets);
  const std::uint8_t* p = in;
  std::uint8_t* o = out;
  const std::uint8_t* const in_end = in + in_left;
  std::uint8_t* const out_end = out + out_left;
  bool ends_with_double = false;
  const auto run = [&] {
    return block_run{static_cast<std::uint32_t>(p - in), static_cast<std::uint32_t>(o - out),
                     ends_with_double};
  };
  for (;;) {
    // Whole blocks from here, as many bytes out as in, while both exceed a block.
    const auto in_room = static_cast<std::uint32_t>(in_end - p);
    const auto out_room = static_cast<std::uint32_t>(out_end - o);
    const std::uint32_t limit = in_room < out_room ? in_room : out_room;
    if (limit <= lanes) return run();
    const std::uint8_t* const last = p + (limit - lanes);  // blocks start before this
    block_view b;
    for (;;) {
      const vec x = load(p);
      const vec next = load(p + 1);
      const std::uint64_t members = starts.template members<halves>(p, x, next);
      const std::uint64_t leads = leads_of_runs(members & sign_bits(x));
      const std::uint64_t trails = (leads << 1) & all;
      const std::uint64_t lead_stops = trail_stops<D, ranges>(checks, p, x, next, leads);
      const std::uint64_t other_stops = ~trails & all & ~members;
      std::uint64_t stops = other_stops | lead_stops;
      // From Shift-JIS the flag changes nothing, so it stays false there: two like instances
      // would be folded into one called out of line, an AVX return the Windows ABI refuses.
      constexpr bool only_characters = D == direction::euc_to_sjis;
      const vec converted = standard_lanes<D, only_characters>(x, next, byte_mask(leads));
      if (stops != 0) {
        // A checked lead's plain trail outside its ranges stops nothing: a scalar test of the
        // few such lanes costs far less than a trip through the character driver.
        if constexpr (ranges != 0) stops = other_stops | sets.exact_stops(p, lead_stops);
        if (stops != 0) {
          b = {p, x, next, converted, members, leads, trails, stops};
          break;
        }
      }
      store(o, converted);
      if ((leads >> (lanes - 1)) != 0) {
        o[lanes] = second_output_byte<D>(p[lanes - 1], p[lanes]);
        p += lanes + 1;
        o += lanes + 1;
        ends_with_double = true;
      } else {
        p += lanes;
        o += lanes;
        ends_with_double = (trails >> (lanes - 1)) != 0;
      }
      if (p >= last) return run();
    }
    const kana_step k =
        kana_block<D, ranges, halves>(sets, kana, b, o, static_cast<std::uint32_t>(out_end - o),
                                      static_cast<std::uint32_t>(in_end - p));
    if (k.outcome == kana_outcome::none) {
      const auto n = static_cast<unsigned>(__builtin_ctzll(b.stops));
      if (n != 0) {
        alignas(64) std::uint8_t staged[lanes];
        store(staged, b.converted);
        std::memcpy(o, staged, n);
        p += n;
        o += n;
        ends_with_double = ((b.trails >> (n - 1)) & 1) != 0;
      }
      return run();
    }
    if (k.block.converted != 0) {
      p += k.block.converted;
      o += k.block.written;
      ends_with_double = k.block.ends_with_double;
    }
    if (k.outcome == kana_outcome::part) return run();
  }
}

// The level's record (drivers/block_steps.h): its block step for each kind of call, the one place
// where the steps of a level are instantiated.
constexpr block_steps level_steps(block_level level) {
  return {level,
          lanes,
          {{&convert_blocks<direction::sjis_to_euc, 0, false>,
            &convert_blocks<direction::sjis_to_euc, 0, true>},
           {&convert_blocks<direction::sjis_to_euc, 1, false>,
            &convert_blocks<direction::sjis_to_euc, 1, true>}},
          {&convert_blocks<direction::euc_to_sjis, 0, false>,
           &convert_blocks<direction::euc_to_sjis, 1, false>}};
}
