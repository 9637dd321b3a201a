// Half-width kana in the block path. From a Shift-JIS source a kana byte becomes SS2 and the byte
// (one byte in, two out); from an EUC source SS2 and a kana byte become the byte (two in, one
// out). A block whose stop is such a kana, where the call's rules give exactly that, is converted
// here instead of ending the run: its lanes are converted as in any block, then widened or
// narrowed by byte shuffles chosen by the kana lanes, eight at a time. Once one block has gone
// through whole, the blocks after it are read with the kana as characters of their own
// (kana_blocks), so that kana-heavy text pays one pass a block, not a stop and a second pass.
//
// The file has two parts. The first (guarded, included by block_levels.h outside the levels)
// holds what a call knows of its kana and the shuffle tables; the second is the kana step of a
// block, included by block_kernel.h inside each level, where the level's operations and
// VUK_BLOCK_TARGET stand ready. Blocks without kana never reach the step: it runs only where a
// block already stopped.

#ifndef VUK_DRIVERS_BLOCK_KANA_CALL
#define VUK_DRIVERS_BLOCK_KANA_CALL

#include <cstdint>

#include "drivers/block_set.h"
#include "frame/conv_desc.h"
#include "frame/loop.h"
#include "usertable/user_table.h"

namespace vuk::drivers {

// A run of byte values: b is in it when b - first <= span (unsigned bytes).
struct byte_range {
  std::uint8_t first, span;

  // Takes the set's run; false where the set is empty or not one run.
  bool of(const byte_set& s) {
    first = span = 0;
    unsigned low = 256, high = 0, count = 0;
    for (unsigned k = 0; k < 4; ++k)
      for (std::uint64_t m = s.words[k]; m != 0; m &= m - 1) {
        const unsigned b = 64 * k + static_cast<unsigned>(__builtin_ctzll(m));
        low = b < low ? b : low;
        high = b;
        ++count;
      }
    if (count == 0 || count != high - low + 1) return false;
    first = static_cast<std::uint8_t>(low);
    span = static_cast<std::uint8_t>(high - low);
    return true;
  }
};

// The kana a call's blocks convert, built the first time a block stops at a byte of class
// BC_KANA: from a Shift-JIS source `starts` are the kana bytes written as SS2 and themselves;
// from an EUC source `starts` are the SS2 bytes and `seconds` the bytes after SS2 written as
// themselves. The sets stay unwritten until then.
struct kana_sets {
  bool built = false;
  bool any = false;
  byte_set starts;
  byte_set seconds;
  // Where each set is one run of bytes (the usual tables: 0xA1..0xDF, SS2 alone), it is tested
  // as a range, a few vector operations where the byte lookup takes many (SSE2: byte by byte).
  bool ranges_only;
  byte_range starts_range;
  byte_range seconds_range;

  // Builds the sets when the block stopped at a kana (c, at the input position) and they are
  // not built yet; true where blocks may now go on.
  template <direction D>
  bool resolve(const block_call& s, const user_conv_table* table, std::uint8_t c) {
    if (built || s.src_class[c] != BC_KANA) return false;
    build<D>(s, table);
    return any;
  }

private:
  // A kana byte of class BC_KANA that sb_table keeps and the user table does not hold; SS2
  // bytes of class BC_KANA with the high bit set (the block finds its two-byte characters among
  // those), each with any byte the target calls kana, sb_table keeps and the table does not hold.
  // Whatever the class tables say of it, the byte that pads a call's last block is in neither
  // set: a block that took it as a kana, or as the kana after an SS2 that ends the input, would
  // convert past the input's end.
  template <direction D> void build(const block_call& s, const user_conv_table* table) {
    using namespace vuk::usertable;
    built = true;
    starts.clear();
    seconds.clear();
    static_assert(tail_pad == 0xFF, "the loop stops before the pad byte, the last value");
    for (unsigned v = 0; v < tail_pad; ++v) {
      const auto b = static_cast<std::uint8_t>(v);
      if constexpr (D == direction::sjis_to_euc) {
        if (s.src_class[b] == BC_KANA && s.sb_table[b] == b &&
            ut_find_single(table, b, UT_FLAG_KANA) == nullptr) {
          starts.add(b);
          any = true;
        }
      } else {
        if (b >= 0x80 && s.src_class[b] == BC_KANA) starts.add(b);
        if (s.dst_class[b] == BC_KANA && s.sb_table[b] == b &&
            ut_find_euc_kana(table, b) == nullptr) {
          seconds.add(b);
          any = true;
        }
      }
    }
    if constexpr (D == direction::euc_to_sjis)
      any = any && (starts.words[2] | starts.words[3]) != 0;
    ranges_only = starts_range.of(starts);
    seconds_range = {};
    if constexpr (D == direction::euc_to_sjis)
      ranges_only = seconds_range.of(seconds) && ranges_only;
  }
};

// By the kana lanes among eight (bit i: lane i), the lane each byte of the widened sixteen comes
// from, 8 standing for SS2; and by the SS2 lanes among eight, the lanes kept, in order.
struct kana_shuffles {
  alignas(16) std::uint8_t widen[256][16];
  alignas(16) std::uint8_t narrow[256][8];
};

constexpr kana_shuffles make_kana_shuffles() {
  kana_shuffles t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned w = 0, n = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      const bool kana = ((mask >> lane) & 1) != 0;
      if (kana) t.widen[mask][w++] = 8;
      t.widen[mask][w++] = static_cast<std::uint8_t>(lane);
      if (!kana) t.narrow[mask][n++] = static_cast<std::uint8_t>(lane);
    }
    while (w < 16) t.widen[mask][w++] = 0x80;
    while (n < 8) t.narrow[mask][n++] = 0x80;
  }
  return t;
}

inline constexpr kana_shuffles kana_shuffle_tables = make_kana_shuffles();
// Kana at lanes 1 and 2 of eight: 0 SS2 1 SS2 2 3 ...; SS2 at lane 1: 0 2 3 ...
static_assert(kana_shuffle_tables.widen[0b110][1] == 8 && kana_shuffle_tables.widen[0b110][4] == 2);
static_assert(kana_shuffle_tables.narrow[0b10][1] == 2 &&
              kana_shuffle_tables.narrow[0b10][7] == 0x80);

constexpr std::uint64_t lanes_below(unsigned n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

enum class kana_outcome {
  none,   // no kana before the block's first stop: the block goes on as without kana
  whole,  // the block converted whole: the run goes on
  part,   // a prefix converted (perhaps nothing): the run ends
};

// What the kana step made of a block: its outcome and the bytes of the block converted.
struct kana_step {
  kana_outcome outcome;
  block_run block;
};

}  // namespace vuk::drivers

#endif  // VUK_DRIVERS_BLOCK_KANA_CALL

#if defined(VUK_BLOCK_TARGET)

// The lanes set in m: by the level's own instruction where it has one, else by sums of ever
// wider fields (the builtin would call libgcc's helper).
VUK_BLOCK_TARGET inline unsigned lanes_in(std::uint64_t m) {
  if constexpr (popcount_instruction) {
    return static_cast<unsigned>(__builtin_popcountll(m));
  } else {
    m -= (m >> 1) & 0x5555555555555555u;
    m = (m & 0x3333333333333333u) + ((m >> 2) & 0x3333333333333333u);
    m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((m * 0x0101010101010101u) >> 56);
  }
}

// The lanes of `from` widened, an SS2 before each lane of `kana`, into `to` (room for 2 * lanes).
VUK_BLOCK_TARGET inline void widen_kana(const std::uint8_t* from, std::uint64_t kana,
                                        std::uint8_t* to) {
  unsigned w = 0;
  if constexpr (byte_shuffle) {
    const __m128i ss2 = _mm_set1_epi8(static_cast<char>(0x8E));
    for (unsigned g = 0; g < lanes; g += 8) {
      const auto mask = static_cast<unsigned>((kana >> g) & 0xFF);
      const __m128i eight =
          _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + g)), ss2);
      const __m128i picks =
          _mm_load_si128(reinterpret_cast<const __m128i*>(kana_shuffle_tables.widen[mask]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + w), _mm_shuffle_epi8(eight, picks));
      w += 8 + lanes_in(mask);
    }
  } else {
    for (unsigned i = 0; i < lanes; ++i) {
      to[w] = 0x8E;
      w += static_cast<unsigned>((kana >> i) & 1);
      to[w++] = from[i];
    }
  }
}

// The lanes of `from` but those of `dropped`, in order, into `to` (room for lanes).
VUK_BLOCK_TARGET inline void narrow_kana(const std::uint8_t* from, std::uint64_t dropped,
                                         std::uint8_t* to) {
  unsigned w = 0;
  if constexpr (byte_shuffle) {
    for (unsigned g = 0; g < lanes; g += 8) {
      const auto mask = static_cast<unsigned>((dropped >> g) & 0xFF);
      const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + g));
      const __m128i picks =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kana_shuffle_tables.narrow[mask]));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(to + w), _mm_shuffle_epi8(eight, picks));
      w += 8 - lanes_in(mask);
    }
  } else {
    for (unsigned i = 0; i < lanes; ++i) {
      to[w] = from[i];
      w += 1 - static_cast<unsigned>((dropped >> i) & 1);
    }
  }
}

// Exactly len bytes (at most 2 * lanes) of `from` to the output, by overlapping stores: under a
// block, sixteen bytes at a time and the last sixteen (more than two where lanes exceed 32).
VUK_BLOCK_TARGET inline void put_exact(std::uint8_t* o, const std::uint8_t* from, unsigned len) {
  if (len >= lanes) {
    store(o, load(from));
    store(o + len - lanes, load(from + len - lanes));
  } else if (len >= 16) {
    for (unsigned i = 0; i + 16 < len; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + len - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + len - 16)));
  } else {
    std::memcpy(o, from, len);
  }
}

// From a Shift-JIS source: the kana lanes (not trails, in the call's set) are no stops; the
// lanes up to the first other stop are written with an SS2 before each kana, as far as the room
// takes whole characters.
VUK_BLOCK_TARGET __attribute__((noinline)) inline kana_step
sjis_kana_block(const kana_sets& kana, const block_view& b, std::uint8_t* o, std::uint32_t room) {
  const std::uint64_t kana_lanes = set_lookup(kana.starts).members(b.p, b.x) & ~b.trails;
  const std::uint64_t stops = b.stops & ~kana_lanes;
  unsigned n = stops == 0 ? lanes : static_cast<unsigned>(__builtin_ctzll(stops));
  if ((kana_lanes & lanes_below(n)) == 0) return {kana_outcome::none, {}};
  bool crossing = n == lanes && (b.leads >> (lanes - 1)) != 0;
  const auto written = [&](unsigned m) { return m + lanes_in(kana_lanes & lanes_below(m)); };
  bool cut = false;
  if (written(n) + crossing > room) {
    // The room ends inside the block: as many whole characters as fit.
    crossing = false;
    cut = true;
    while (n > 0 && (written(n) > room || ((b.leads >> (n - 1)) & 1) != 0)) --n;
    if (n == 0) return {kana_outcome::part, {}};
  }
  alignas(64) std::uint8_t converted[lanes];
  alignas(64) std::uint8_t staged[2 * lanes];
  store(converted, b.converted);
  widen_kana(converted, kana_lanes & lanes_below(n), staged);
  unsigned len = written(n);
  if (crossing)
    staged[len++] = second_output_byte<direction::sjis_to_euc>(b.p[lanes - 1], b.p[lanes]);
  put_exact(o, staged, len);
  const bool ends_with_double = crossing || ((b.trails >> (n - 1)) & 1) != 0;
  return {n == lanes && !cut ? kana_outcome::whole : kana_outcome::part,
          {n + crossing, len, ends_with_double}};
}

// From an EUC source: the block read again with the SS2 bytes as leads, each with a trail the
// call's set writes as itself; the lanes up to the first stop are converted and the SS2 lanes
// dropped. The output is never longer than the input, so the room a block needs is there.
template <direction D, unsigned ranges>
VUK_BLOCK_TARGET __attribute__((noinline)) inline kana_step
euc_kana_block(const block_sets& sets, const kana_sets& kana, const block_view& b,
               std::uint8_t* o) {
  constexpr std::uint64_t all = lanes_below(lanes);
  const std::uint64_t ss2_bytes = set_lookup(kana.starts).members(b.p, b.x);
  const std::uint64_t members = b.members | ss2_bytes;
  const std::uint64_t leads = leads_of_runs(members & sign_bits(b.x));
  const std::uint64_t ss2 = leads & ss2_bytes;
  const std::uint64_t doubles = leads & ~ss2_bytes;
  const std::uint64_t kana_next = set_lookup(kana.seconds).members(b.p + 1, b.next);
  const std::uint64_t stops =
      (~(leads << 1) & all & ~members) | (ss2 & ~kana_next) |
      trail_stops<D, ranges>(checked_lookup(sets), b.p, b.x, b.next, doubles);
  const unsigned n = stops == 0 ? lanes : static_cast<unsigned>(__builtin_ctzll(stops));
  const std::uint64_t dropped = ss2 & lanes_below(n);
  if (dropped == 0) return {kana_outcome::none, {}};
  alignas(64) std::uint8_t converted[lanes];
  alignas(64) std::uint8_t staged[lanes + 1];
  store(converted, standard_lanes<D>(b.x, b.next, byte_mask(doubles)));
  narrow_kana(converted, dropped, staged);
  unsigned len = n - lanes_in(dropped);
  const bool crossing = n == lanes && (leads >> (lanes - 1)) != 0;
  const bool last_is_ss2 = ((ss2 >> (lanes - 1)) & 1) != 0;
  if (crossing)
    staged[len++] = last_is_ss2 ? b.p[lanes] : second_output_byte<D>(b.p[lanes - 1], b.p[lanes]);
  put_exact(o, staged, len);
  const bool ends_with_double = crossing ? !last_is_ss2 : (((doubles << 1) >> (n - 1)) & 1) != 0;
  return {n == lanes ? kana_outcome::whole : kana_outcome::part,
          {n + crossing, len, ends_with_double}};
}

// The lanes of v into o, an SS2 before each lane of `kana`; returns the bytes that make the
// output. With the byte shuffle each eight lanes go out as sixteen bytes, SS2 lanes picked from
// the upper eight, so up to eight bytes past the output are written as well. Where the level
// has 128-bit quarters (AVX2, AVX-512), the shuffles go a vector at a time. (Quarter is a
// parameter so that from_quarters is looked up only where that branch is taken.)
template <class V, class Quarter = __m128i>
VUK_BLOCK_TARGET inline unsigned widen_into(V v, std::uint64_t kana, std::uint8_t* o) {
  if constexpr (byte_shuffle && lanes >= 32) {
    constexpr unsigned quarters = lanes / 16;
    const V ss2 = splat(0x8E);
    // Quarter q: the even groups take lanes 16q to 16q + 7 beside SS2, the odd ones the next
    // eight.
    const V even_groups = unpack_lo64(v, ss2);
    const V odd_groups = unpack_hi64(v, ss2);
    Quarter even_rows[quarters], odd_rows[quarters];
    for (unsigned q = 0; q < quarters; ++q) {
      even_rows[q] = _mm_load_si128(
          reinterpret_cast<const __m128i*>(kana_shuffle_tables.widen[(kana >> (16 * q)) & 0xFF]));
      odd_rows[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(
          kana_shuffle_tables.widen[(kana >> (16 * q + 8)) & 0xFF]));
    }
    const V even = shuffle_bytes(even_groups, from_quarters(even_rows));
    const V odd = shuffle_bytes(odd_groups, from_quarters(odd_rows));
    unsigned w = 0;
    for (unsigned g = 0; g < lanes / 8; ++g) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + w), quarter(g % 2 == 0 ? even : odd, g / 2));
      w += 8 + lanes_in((kana >> (8 * g)) & 0xFF);
    }
    return w;
  } else {
    alignas(64) std::uint8_t from[lanes];
    store(from, v);
    widen_kana(from, kana, o);
    return lanes + lanes_in(kana);
  }
}

// The lanes of v but those of `dropped` into o, in order; returns the bytes that make the output.
// Each eight lanes go out as eight bytes, so up to eight bytes past the output are written too.
template <class V, class Word = long long>
VUK_BLOCK_TARGET inline unsigned narrow_into(V v, std::uint64_t dropped, std::uint8_t* o) {
  if constexpr (byte_shuffle && lanes >= 32) {
    Word rows[lanes / 8];
    for (unsigned g = 0; g < lanes / 8; ++g) {
      std::uint64_t row;
      std::memcpy(&row, kana_shuffle_tables.narrow[(dropped >> (8 * g)) & 0xFF], 8);
      // The upper eight of each quarter pick from its upper eight bytes (0x80 stays above 0x7F).
      rows[g] = static_cast<Word>(row + (g & 1) * 0x0808080808080808u);
    }
    const V kept = shuffle_bytes(v, from_words(rows));
    unsigned w = 0;
    for (unsigned q = 0; q < lanes / 16; ++q) {
      const __m128i both = quarter(kept, q);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + w), both);
      w += 8 - lanes_in((dropped >> (16 * q)) & 0xFF);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + w), _mm_unpackhi_epi64(both, both));
      w += 8 - lanes_in((dropped >> (16 * q + 8)) & 0xFF);
    }
    return w;
  } else {
    alignas(64) std::uint8_t from[lanes];
    store(from, v);
    narrow_kana(from, dropped, o);
    return lanes - lanes_in(dropped);
  }
}

// A kana set asked per block by its range (kana_sets::ranges_only).
struct kana_range_lookup {
  vec first, span;
  VUK_BLOCK_TARGET kana_range_lookup(const byte_set&, byte_range r)
      : first(splat(r.first)), span(splat(r.span)) {}
  VUK_BLOCK_TARGET std::uint64_t members(const std::uint8_t*, vec x) const {
    const vec from = sub(x, first);
    return sign_bits(eq(min_u8(from, span), from));
  }
};
// Any other kana set, by the level's byte lookup.
struct kana_set_lookup : set_lookup {
  VUK_BLOCK_TARGET kana_set_lookup(const byte_set& s, byte_range) : set_lookup(s) {}
};

// Once a block has been converted with kana, the blocks after it are read with the kana as
// characters of their own, no stops, and each block with kana is widened or narrowed in place
// as it goes out, the bytes that the last store writes past it put back as they were. The run
// ends at the first block that stops (the exact step above then takes it), or where the input
// or room come near their end.
template <direction D, unsigned ranges, bool halves, class kana_lookup>
VUK_BLOCK_TARGET inline block_run kana_blocks_by(const block_sets& sets, const kana_sets& kana,
                                                 const std::uint8_t* in, std::uint32_t in_left,
                                                 std::uint8_t* out, std::uint32_t out_left) {
  constexpr std::uint64_t all = lanes_below(lanes);
  constexpr bool from_sjis = D == direction::sjis_to_euc;
  // A block's output at most, a character cut by the block's end, and what lies past them.
  constexpr std::ptrdiff_t room_needed = (from_sjis ? 2 * lanes : lanes) + 1 + 8;
  const start_lookup starts(sets);
  const checked_lookup checks(sets);
  const kana_lookup kana_starts(kana.starts, kana.starts_range);
  const kana_lookup kana_seconds(kana.seconds, kana.seconds_range);
  const std::uint8_t* p = in;
  std::uint8_t* o = out;
  const std::uint8_t* const in_end = in + in_left;
  std::uint8_t* const out_end = out + out_left;
  bool ends_with_double = false;
  while (in_end - p > std::ptrdiff_t{lanes} && out_end - o >= room_needed) {
    const vec x = load(p);
    const vec next = load(p + 1);
    const std::uint64_t members = starts.template members<halves>(p, x, next);
    // From Shift-JIS the kana bytes that are not trails; from EUC the SS2 leads.
    std::uint64_t kana_lanes, leads, doubles, stops;
    if constexpr (from_sjis) {
      leads = doubles = leads_of_runs(members & sign_bits(x));
      kana_lanes = kana_starts.members(p, x) & ~(leads << 1);
      stops = ~(leads << 1) & all & ~members & ~kana_lanes;
    } else {
      const std::uint64_t ss2_bytes = kana_starts.members(p, x);
      leads = leads_of_runs((members | ss2_bytes) & sign_bits(x));
      kana_lanes = leads & ss2_bytes;
      doubles = leads & ~ss2_bytes;
      stops = (~(leads << 1) & all & ~(members | ss2_bytes)) |
              (kana_lanes & ~kana_seconds.members(p + 1, next));
    }
    stops |= trail_stops<D, ranges>(checks, p, x, next, doubles);
    if (stops != 0) break;
    const vec converted = standard_lanes<D>(x, next, byte_mask(doubles));
    // Without branches on where characters fall: the byte after the block is written whether a
    // character crosses into it or not, and the bytes past the output are put back.
    const auto crossing = static_cast<unsigned>(leads >> (lanes - 1));
    const bool last_is_kana = ((kana_lanes >> (lanes - 1)) & 1) != 0;
    const std::uint8_t crossing_byte =
        !from_sjis && last_is_kana ? p[lanes] : second_output_byte<D>(p[lanes - 1], p[lanes]);
    unsigned len = lanes;
    if constexpr (from_sjis)
      len += lanes_in(kana_lanes);
    else
      len -= lanes_in(kana_lanes);
    std::uint8_t past[8];
    std::memcpy(past, o + len + crossing, 8);
    if (kana_lanes == 0)
      store(o, converted);
    else if constexpr (from_sjis)
      widen_into(converted, kana_lanes, o);
    else
      narrow_into(converted, kana_lanes, o);
    o[len] = crossing_byte;
    std::memcpy(o + len + crossing, past, 8);
    const bool ends_in_trail = ((doubles << 1) >> (lanes - 1) & 1) != 0;
    ends_with_double = crossing != 0 ? !(!from_sjis && last_is_kana) : ends_in_trail;
    p += lanes + crossing;
    o += len + crossing;
  }
  return {static_cast<std::uint32_t>(p - in), static_cast<std::uint32_t>(o - out),
          ends_with_double};
}

template <direction D, unsigned ranges, bool halves>
VUK_BLOCK_TARGET __attribute__((noinline)) inline block_run
kana_blocks(const block_sets& sets, const kana_sets& kana, const std::uint8_t* in,
            std::uint32_t in_left, std::uint8_t* out, std::uint32_t out_left) {
  if (kana.ranges_only)
    return kana_blocks_by<D, ranges, halves, kana_range_lookup>(sets, kana, in, in_left, out,
                                                                out_left);
  return kana_blocks_by<D, ranges, halves, kana_set_lookup>(sets, kana, in, in_left, out, out_left);
}

// The kana step of a block that stopped, once the call's kana sets are built: the block by the
// exact step, and where it went through whole, the blocks after it by kana_blocks.
template <direction D, unsigned ranges, bool halves>
VUK_BLOCK_TARGET inline kana_step kana_block(const block_sets& sets, const kana_sets& kana,
                                             const block_view& b, std::uint8_t* o,
                                             std::uint32_t room, std::uint32_t in_left) {
  if (!kana.any) return {kana_outcome::none, {}};
  kana_step k;
  if constexpr (D == direction::sjis_to_euc)
    k = sjis_kana_block(kana, b, o, room);
  else
    k = euc_kana_block<D, ranges>(sets, kana, b, o);
  if (k.outcome != kana_outcome::whole) return k;
  const block_run more = kana_blocks<D, ranges, halves>(
      sets, kana, b.p + k.block.converted, in_left - k.block.converted, o + k.block.written,
      room - k.block.written);
  if (more.converted != 0) {
    k.block.converted += more.converted;
    k.block.written += more.written;
    k.block.ends_with_double = more.ends_with_double;
  }
  return k;
}

#endif  // VUK_BLOCK_TARGET
