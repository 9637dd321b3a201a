// Half-width kana in the block path. From a Shift-JIS source a kana byte becomes SS2 and the byte
// (one byte in, two out); from an EUC source SS2 and a kana byte become the byte (two in, one
// out). A block whose stop is such a kana, where the call's rules give exactly that, is converted
// here instead of ending the run: its lanes are converted as in any block, then widened or
// narrowed by byte shuffles chosen by the kana lanes, eight at a time.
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

// The kana a call's blocks convert, built the first time a block stops at a byte of class
// BC_KANA: from a Shift-JIS source `starts` are the kana bytes written as SS2 and themselves;
// from an EUC source `starts` are the SS2 bytes and `seconds` the bytes after SS2 written as
// themselves. The sets stay unwritten until then.
struct kana_sets {
  bool built = false;
  bool any = false;
  byte_set starts;
  byte_set seconds;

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
  template <direction D> void build(const block_call& s, const user_conv_table* table) {
    using namespace vuk::usertable;
    built = true;
    starts.clear();
    seconds.clear();
    for (unsigned v = 0; v <= 0xFF; ++v) {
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
      w += 8 + static_cast<unsigned>(__builtin_popcount(mask));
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
      w += 8 - static_cast<unsigned>(__builtin_popcount(mask));
    }
  } else {
    for (unsigned i = 0; i < lanes; ++i) {
      to[w] = from[i];
      w += 1 - static_cast<unsigned>((dropped >> i) & 1);
    }
  }
}

// Exactly len bytes (at most 2 * lanes) of `from` to the output, by overlapping stores.
VUK_BLOCK_TARGET inline void put_exact(std::uint8_t* o, const std::uint8_t* from, unsigned len) {
  if (len >= lanes) {
    store(o, load(from));
    store(o + len - lanes, load(from + len - lanes));
  } else if (len >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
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
  const auto written = [&](unsigned m) {
    return m + static_cast<unsigned>(__builtin_popcountll(kana_lanes & lanes_below(m)));
  };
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
  unsigned len = n - static_cast<unsigned>(__builtin_popcountll(dropped));
  const bool crossing = n == lanes && (leads >> (lanes - 1)) != 0;
  const bool last_is_ss2 = ((ss2 >> (lanes - 1)) & 1) != 0;
  if (crossing)
    staged[len++] = last_is_ss2 ? b.p[lanes] : second_output_byte<D>(b.p[lanes - 1], b.p[lanes]);
  put_exact(o, staged, len);
  const bool ends_with_double = crossing ? !last_is_ss2 : (((doubles << 1) >> (n - 1)) & 1) != 0;
  return {n == lanes ? kana_outcome::whole : kana_outcome::part,
          {n + crossing, len, ends_with_double}};
}

// The kana step of a block that stopped, once the call's kana sets are built.
template <direction D, unsigned ranges>
VUK_BLOCK_TARGET inline kana_step kana_block(const block_sets& sets, const kana_sets& kana,
                                             const block_view& b, std::uint8_t* o,
                                             std::uint32_t room) {
  if (!kana.any) return {kana_outcome::none, {}};
  if constexpr (D == direction::sjis_to_euc) {
    (void)sets;
    return sjis_kana_block(kana, b, o, room);
  } else {
    (void)room;
    return euc_kana_block<D, ranges>(sets, kana, b, o);
  }
}

#endif  // VUK_BLOCK_TARGET
