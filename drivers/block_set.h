// What the block path knows of one call: which bytes may start a character inside a block.
//
// A block is converted whole when every character in it is plain: a single byte that the call
// writes as itself, or a double-byte character whose lead takes the standard transform for
// every valid trail. Which leads do is the converter's word (`plain_leads`, from its constant
// rules), narrowed per call by the descriptor: the class table, the user-defined area, the
// extension lists the converter names and the user table the call selected. The set is built
// once per call, the first time a block could use it, and costs one pass over the candidates.
//
// The class tables and sb_table are the host's, and any byte may have any class: the sets take
// every byte's class, mapping and entries from the call's own tables and assume nothing of the
// usual ones. A single byte is one below 0x80 of class BC_SINGLE or BC_SINGLE_X that sb_table
// keeps and the user table does not hold; a lead is one of class BC_DOUBLE from 0x80 (from EUC
// from 0xA1, where the block step's arithmetic holds); kana are kana_sets' (block_kana.h). The
// one byte that the block path itself puts in a block, the padding of a call's last block
// (tail_pad), is kept out of every set that would take it as a character or as part of one.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/conv_desc.h"
#include "frame/euc_to_sjis.h"
#include "frame/ext_map.h"
#include "frame/loop.h"
#include "frame/sjis_to_euc.h"
#include "usertable/user_table.h"

namespace vuk::drivers {

// Bit i of b as byte i (0 or 1): the byte copied to every byte, each byte keeping its own bit,
// which the add carries into bit 7.
constexpr std::uint64_t bytes_of_bits(std::uint8_t b) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  return (((b * ones) & 0x8040201008040201u) + 0x7F7F7F7F7F7F7F7Fu) >> 7 & ones;
}
static_assert(bytes_of_bits(0x81) == 0x0100000000000001u);
static_assert(bytes_of_bits(0x5A) == 0x0001000101000100u);

// A set of byte values, kept twice: one bit per byte for scalar tests, and by low nibble for a
// vector table lookup (bit (b >> 4) & 7 of rows[b >> 7][b & 15]). Left unset until cleared or
// filled: a call that never reaches a block never writes one.
struct byte_set {
  std::uint64_t words[4];
  alignas(16) std::uint8_t rows[2][16];

  void clear() {
    words[0] = words[1] = words[2] = words[3] = 0;
    std::memset(rows, 0, sizeof rows);
  }
  void add(std::uint8_t b) {
    words[b >> 6] |= std::uint64_t{1} << (b & 63);
    rows[b >> 7][b & 15] = static_cast<std::uint8_t>(rows[b >> 7][b & 15] | 1u << ((b >> 4) & 7));
  }
  void remove(std::uint8_t b) {
    words[b >> 6] &= ~(std::uint64_t{1} << (b & 63));
    rows[b >> 7][b & 15] =
        static_cast<std::uint8_t>(rows[b >> 7][b & 15] & ~(1u << ((b >> 4) & 7)));
  }
  bool has(std::uint8_t b) const { return ((words[b >> 6] >> (b & 63)) & 1) != 0; }

  // The rows from the words: bit k of rows[h][n] is byte h * 128 + k * 16 + n, so each 16 bits
  // of the words spread over the sixteen bytes of a row as bit k. With SSE2 the low and the high
  // bytes of the eight 16-bit groups are packed apart, and bit j of all sixteen is taken at once
  // (a shift brings it to the sign bit): rows[h][j] from the low bytes, rows[h][8 + j] from the
  // high ones.
  void fill_rows() {
#if defined(__SSE2__)
    for (unsigned h = 0; h < 2; ++h) {
      // A half all in or all out (the bytes below 0x80 mostly are) is its rows all ones or zeros.
      if ((words[2 * h] & words[2 * h + 1]) == ~std::uint64_t{0} ||
          (words[2 * h] | words[2 * h + 1]) == 0) {
        std::memset(rows[h], words[2 * h] != 0 ? 0xFF : 0, sizeof rows[h]);
        continue;
      }
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2 * h));
      const __m128i bytes =
          _mm_packus_epi16(_mm_and_si128(x, _mm_set1_epi16(0xFF)), _mm_srli_epi16(x, 8));
      for (unsigned j = 0; j < 8; ++j) {
        const int m =
            _mm_movemask_epi8(_mm_sll_epi16(bytes, _mm_cvtsi32_si128(static_cast<int>(7 - j))));
        rows[h][j] = static_cast<std::uint8_t>(m);
        rows[h][8 + j] = static_cast<std::uint8_t>(m >> 8);
      }
    }
#else
    std::uint64_t spread[2][2] = {};
    for (unsigned h = 0; h < 2; ++h)
      for (unsigned k = 0; k < 8; ++k) {
        const unsigned from = h * 128 + k * 16;
        const auto bits = static_cast<std::uint16_t>(words[from >> 6] >> (from & 63));
        spread[h][0] |= bytes_of_bits(static_cast<std::uint8_t>(bits)) << k;
        spread[h][1] |= bytes_of_bits(static_cast<std::uint8_t>(bits >> 8)) << k;
      }
    std::memcpy(rows, spread, sizeof rows);
#endif
  }
};

// Leads 0x80..0xFF as 128 bits, bit lead & 0x7F.
struct lead_bits {
  std::uint64_t w[2] = {};

  constexpr void add(std::uint8_t lead) { w[(lead >> 6) & 1] |= std::uint64_t{1} << (lead & 63); }
  constexpr void remove(std::uint8_t lead) {
    w[(lead >> 6) & 1] &= ~(std::uint64_t{1} << (lead & 63));
  }
  constexpr bool has(std::uint8_t lead) const {
    return lead >= 0x80 && ((w[(lead >> 6) & 1] >> (lead & 63)) & 1) != 0;
  }
  constexpr bool empty() const { return (w[0] | w[1]) == 0; }
  constexpr lead_bits operator&(lead_bits o) const { return {{w[0] & o.w[0], w[1] & o.w[1]}}; }
  constexpr lead_bits operator|(lead_bits o) const { return {{w[0] | o.w[0], w[1] | o.w[1]}}; }
  constexpr lead_bits without(lead_bits o) const { return {{w[0] & ~o.w[0], w[1] & ~o.w[1]}}; }

  // Calls f(lead) for each lead of the set, in order.
  template <class F> void for_each(F f) const {
    for (unsigned k = 0; k < 2; ++k)
      for (std::uint64_t m = w[k]; m != 0; m &= m - 1)
        f(static_cast<std::uint8_t>(0x80 + 64 * k + static_cast<unsigned>(__builtin_ctzll(m))));
  }
};

// The byte that pads a call's last block (block_path's convert_tail), so that the block stops
// where the input ends: no valid trail in either family, so a lead before it or at it stops for
// its trail, and no single byte (those lie below 0x80). A host's class table may still call it
// kana, SS2 or a kana after SS2: the kana sets leave it out (kana_sets::build), so that no block
// converts it, and the character driver takes such a kana in the text wherever it stands.
inline constexpr std::uint8_t tail_pad = 0xFF;
static_assert(!frame::valid_sjis_trail(tail_pad) && !frame::valid_euc_byte(tail_pad));

// The EUC leads whose first output byte the block step computes as euc_to_sjis does: 0xA1..0xFF.
// Below 0xA1 the step's 0x40 jump (made for the leads of rows 63 to 94) would misplace it, so a
// lead there, which a host's class table may still mark BC_DOUBLE, is the character driver's.
inline constexpr lead_bits euc_step_leads = [] {
  lead_bits l;
  for (unsigned b = 0xA1; b <= 0xFF; ++b) l.add(static_cast<std::uint8_t>(b));
  return l;
}();

// The leads a converter admits: those all of whose valid trails take the standard transform,
// and those of which only the trails of the first or of the second half do.
struct lead_masks {
  lead_bits plain;
  lead_bits first_half_only;
  lead_bits second_half_only;
};

using lead_rule = bool (*)(std::uint8_t lead, bool udc_mode_1);
using half_rule = std::uint8_t (*)(std::uint8_t lead);

// The half rule of a converter whose lead rule says all.
constexpr std::uint8_t no_half_leads(std::uint8_t) { return 0; }

constexpr lead_masks leads_where(lead_rule by_rules, half_rule by_halves, bool udc_mode_1) {
  lead_masks l;
  for (unsigned b = 0x81; b <= 0xFF; ++b) {
    const auto lead = static_cast<std::uint8_t>(b);
    const std::uint8_t h = by_rules(lead, udc_mode_1) ? frame::both_halves : by_halves(lead);
    if (h == 0) continue;
    l.plain.add(lead);
    if (h == frame::first_half) l.first_half_only.add(lead);
    if (h == frame::second_half) l.second_half_only.add(lead);
  }
  return l;
}

// A converter's word on its double-byte rules, from a predicate by_rules(lead, udc_mode_1) that
// holds when its constant rules give every character of the lead the standard transform
// (udc_mode_1: the call's udc_mode is 1), and, for leads it rejects, by_halves(lead): the
// halves of the trails that still take it (Shift-JIS sources only). The lists named here are
// those it searches by the two bytes of a double-byte character; the call's user-defined area,
// user table and these lists may still claim a lead or a half.
struct plain_leads {
  lead_masks usual;
  lead_masks with_udc_mode_1;
  std::array<frame::ext_list, 2> lists;
  std::uint8_t list_count;
};

constexpr plain_leads plain_leads_where(lead_rule by_rules,
                                        std::initializer_list<frame::ext_list> lists = {},
                                        half_rule by_halves = no_half_leads) {
  plain_leads p{
      leads_where(by_rules, by_halves, false), leads_where(by_rules, by_halves, true), {}, 0};
  for (const frame::ext_list& l : lists) p.lists[p.list_count++] = l;
  return p;
}

enum class direction { sjis_to_euc, euc_to_sjis };

// The valid trails of a source, by half: Shift-JIS 0x40..0x7E and 0x80..0x9E, then 0x9F..0xFC;
// EUC 0xA1..0xFE, all in one (its trails are not halved).
struct trail_words {
  std::uint64_t w[4];
};
constexpr trail_words trails_between(unsigned first, unsigned last) {
  trail_words t{};
  for (unsigned b = first; b <= last; ++b)
    if (b != 0x7F) t.w[b >> 6] |= std::uint64_t{1} << (b & 63);
  return t;
}
// The words are constants: made at run time, each would cost a loop over the trails.
template <direction D> constexpr trail_words valid_trails_of(std::uint8_t halves) {
  if constexpr (D == direction::euc_to_sjis) {
    constexpr trail_words all = trails_between(0xA1, 0xFE);
    return halves != 0 ? all : trail_words{};
  } else {
    constexpr trail_words first = trails_between(0x40, 0x9E), second = trails_between(0x9F, 0xFC);
    trail_words t{};
    for (unsigned k = 0; k < 4; ++k)
      t.w[k] = ((halves & frame::first_half) != 0 ? first.w[k] : 0) |
               ((halves & frame::second_half) != 0 ? second.w[k] : 0);
    return t;
  }
}

// A checked lead's range is found by the vector levels in a table of sixteen entries, at its
// slot: its low nibble exclusive-or a value chosen per call for its high nibble, two table lookups
// the block step has the indices of already. The values are chosen so that the call's checked
// leads fall apart and none of them falls on slot 0, which holds the valid trails of every other
// lead. From EUC a slot is an entry, and the leads of one high nibble always fall apart. From
// Shift-JIS there are eight slots (the low three bits), and slot n holds range k, that of the
// trails' half k, at entry n + 8k: a lane tests the one range of its trail's half.
template <direction D> constexpr unsigned slot_count() {
  return D == direction::sjis_to_euc ? 8 : 16;
}
template <direction D> constexpr unsigned slot_of(std::uint8_t lead, const std::uint8_t* slot_xor) {
  return ((lead & 15u) ^ slot_xor[lead >> 4]) & (slot_count<D>() - 1);
}
// The slots of the low nibbles `lows` (bit n: nibble n) under slot_xor value v: each bit of v
// swaps the blocks of 1, 2, 4 or 8 bits (bit j: swap_blocks(m, j)); with eight slots, nibbles n
// and n + 8 then meet (folded_slots).
constexpr std::uint16_t swap_blocks(std::uint16_t m, unsigned j) {
  constexpr std::uint16_t keep[] = {0x5555, 0x3333, 0x0F0F, 0x00FF};
  return static_cast<std::uint16_t>(((m & keep[j]) << (1u << j)) | ((m >> (1u << j)) & keep[j]));
}
template <direction D> constexpr std::uint16_t folded_slots(std::uint16_t m) {
  if constexpr (slot_count<D>() == 8) return static_cast<std::uint16_t>((m | m >> 8) & 0xFF);
  return m;
}
template <direction D> constexpr std::uint16_t slots_under(std::uint16_t lows, unsigned v) {
  for (unsigned j = 0; j < 4; ++j)
    if (((v >> j) & 1) != 0) lows = swap_blocks(lows, j);
  return folded_slots<D>(lows);
}
// Nibbles 1, 2 and 4 under 5 take slots 4, 7 and 1; with eight slots nibbles 1 and 9 under 8
// both take slot 1.
static_assert(slots_under<direction::euc_to_sjis>(0b0000000000010110, 5) == 0b0000000010010010);
static_assert(slots_under<direction::sjis_to_euc>(0b0000001000000010, 8) == 0b0000000000000010);
// The bits set in m, by sums of ever wider fields: without a popcount instruction (not in every
// x86-64 CPU) the builtin calls libgcc's helper.
constexpr unsigned bits_in16(unsigned m) {
  m -= (m >> 1) & 0x5555u;
  m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
  m = (m + (m >> 4)) & 0x0F0Fu;
  return (m + (m >> 8)) & 0x1Fu;
}
static_assert(bits_in16(0) == 0 && bits_in16(0xFFFF) == 16 && bits_in16(0x8421) == 4);
inline constexpr unsigned lead_ranges = 2;
// The valid trails of a lead: a slice of the table with this many entries or more is taken as
// holding the whole row (a row the table refuses) and leaves the lead out unwalked. Were some of
// its entries for invalid trails, only plain characters would go through the character driver.
template <direction D> constexpr std::uint64_t whole_row_entries() {
  return D == direction::sjis_to_euc ? 188 : 94;
}

// The halves of a lead's trails that a list holds, by walking the lead's run; from an EUC
// source, whose trails are not halved, a held lead is held whole. With SSE2 sixteen entries a
// step: the vendor rows of CP932 hold runs of up to 188 entries, whose walk one by one cost most
// of a short call's set-up.
template <direction D>
std::uint8_t listed_halves(const std::uint8_t* block, frame::ext_list list, std::uint8_t lead) {
  if (!frame::ext_holds_key1(block, list, lead)) return 0;
  if constexpr (D == direction::euc_to_sjis) return frame::both_halves;
  std::uint8_t h = 0;
  const std::uint8_t* entries = block + list.offset;
  unsigned k = frame::ext_first_entry(block, list, lead);
#if defined(__SSE2__)
  const unsigned size = list.entry_size;
  if (size == 4 || size == 2) {
    const __m128i key = _mm_set1_epi8(static_cast<char>(lead));
    const __m128i second_from = _mm_set1_epi8(static_cast<char>(0x9F));
    for (; k + 16 <= list.room; k += 16) {
      const auto at = [&](unsigned n) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + size * k + 16 * n));
      };
      __m128i firsts, trails;
      if (size == 4) {
        const __m128i low = _mm_set1_epi32(0xFF);
        const auto pick = [&](unsigned shift) {
          const __m128i c = _mm_cvtsi32_si128(static_cast<int>(shift));
          const auto lane = [&](unsigned n) { return _mm_and_si128(_mm_srl_epi32(at(n), c), low); };
          return _mm_packus_epi16(_mm_packs_epi32(lane(0), lane(1)),
                                  _mm_packs_epi32(lane(2), lane(3)));
        };
        firsts = pick(0);
        trails = pick(8);
      } else {
        const __m128i low = _mm_set1_epi16(0xFF);
        firsts = _mm_packus_epi16(_mm_and_si128(at(0), low), _mm_and_si128(at(1), low));
        trails = _mm_packus_epi16(_mm_srli_epi16(at(0), 8), _mm_srli_epi16(at(1), 8));
      }
      // The entries of the run in this step: those before the first of another lead.
      const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(firsts, key)));
      const unsigned run = (1u << __builtin_ctz(~same)) - 1;
      const auto second = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(trails, second_from), trails)));
      if ((run & second) != 0) h = static_cast<std::uint8_t>(h | frame::second_half);
      if ((run & ~second) != 0) h = static_cast<std::uint8_t>(h | frame::first_half);
      if (h == frame::both_halves || run != 0xFFFF) return h;
    }
  }
#endif
  for (; k < list.room; ++k) {
    const std::uint8_t* e = entries + k * list.entry_size;
    if (e[0] != lead) break;
    h = static_cast<std::uint8_t>(h | frame::half_of(e[1]));
    if (h == frame::both_halves) break;  // nothing further changes it
  }
  return h;
}

// What the sets are built from: the call's tables and user-defined bounds, copied out of the
// call state so that the state's address never leaves the driver. Its in/out values then stay in
// registers; once the address is out, every output byte stored could change them.
struct block_call {
  const std::uint16_t* src_class;
  const std::uint16_t* dst_class;
  const std::uint8_t* sb_table;
  const std::uint8_t* ext_block;
  std::uint32_t udc_mode;
  std::uint8_t udc_first_lead;
  std::uint8_t udc_last_lead;

  static block_call of(const frame::call_state& s) {
    return {s.src_class, s.dst_class,      s.sb_table,     s.ext_block,
            s.udc_mode,  s.udc_first_lead, s.udc_last_lead};
  }
};

// What a call's blocks may hold: the bytes that may start a character, and among the leads
// those some of whose valid trails do not take the standard transform (the other half of a
// lead plain in one half only, the trails the user table holds): `checked`.
//
// A checked lead's character passes only when its trail lies in one of the lead's ranges: the
// longest runs of its plain trails (from Shift-JIS 0x7F, never a trail, may lie inside one). So
// no character that is not plain passes, and the plain ones outside the ranges only stop the
// block needlessly (the driver converts them as ever). The vector levels test the ranges in place
// of the valid trails, with table lookups for every lead of the block at once, so a block pays
// the same few vector operations however many leads are checked. Checked leads whose slots
// meet share, range by range, what lies in each of theirs; where nothing does, or a lead must
// share slot 0, the lead is left to the character driver.
//
// Built once per call, the first time a block could use it: the constant part is the
// converter's (plain_leads), the rest costs word operations and one probe of the lists and the
// table's lead index per lead. A lead the table holds anything of is walked only when a block
// first stops at it (`unresolved` until then): it turns out plain, checked, or left to the
// character driver when no trail of it is plain.
struct block_sets {
  byte_set starts;
  byte_set checked;
  bool any_checked = false;
  lead_bits unresolved;
  // From Shift-JIS, the leads that start a character whose trail lies in the second half
  // (0x9F..0xFC), as the high half of a byte_set's rows; `starts` holds those for the first half
  // and every other byte. A lead plain in one half is in one of them and is not checked.
  lead_bits second_half_starts;
  alignas(16) std::uint8_t second_half_rows[16];
  bool halved_starts;                     // second_half_starts differs from the leads of `starts`
  alignas(16) std::uint8_t slot_xor[16];  // by high nibble
  bool slots_by_half;                     // from Shift-JIS: range k of a slot is of half k
  // The trails that pass in slot n: t - range_first[k][n] <= range_span[k][n] (unsigned bytes)
  // for some k. A lead with fewer runs repeats its first.
  alignas(16) std::uint8_t range_first[lead_ranges][16];
  alignas(16) std::uint8_t range_span[lead_ranges][16];
  // Each checked lead's own ranges, by lead & 0x7F.
  std::uint8_t lead_first[lead_ranges][128];
  std::uint8_t lead_span[lead_ranges][128];

  // Each checked lead's plain trails, exactly, for the few lanes its ranges leave out: such a
  // lane whose trail is plain after all stops no block. By lead & 0x7F (for checked leads only),
  // the lead's words in exact_trails; exact_count or above: none kept, the ranges decide alone.
  static constexpr unsigned exact_room = 32;
  std::uint8_t exact_count;
  std::uint8_t exact_index[128];
  std::uint64_t exact_trails[exact_room][4];

  bool plain_checked_trail(std::uint8_t lead, std::uint8_t trail) const {
    if (!checked.has(lead)) return false;
    const unsigned k = exact_index[lead & 0x7F];
    return k < exact_count && ((exact_trails[k][trail >> 6] >> (trail & 63)) & 1) != 0;
  }

  // Of the lead lanes that stop the block at p (bit i: p[i], its trail p[i + 1]), those whose
  // character is not plain: the ranges' stops, less the plain trails of checked leads.
  std::uint64_t exact_stops(const std::uint8_t* p, std::uint64_t lead_stops) const {
    std::uint64_t kept = lead_stops;
    for (std::uint64_t m = lead_stops; m != 0; m &= m - 1) {
      const auto i = static_cast<unsigned>(__builtin_ctzll(m));
      if (plain_checked_trail(p[i], p[i + 1])) kept &= ~(std::uint64_t{1} << i);
    }
    return kept;
  }

  // Whether a checked lead's valid trail stops a block.
  bool stops_trail(std::uint8_t lead, std::uint8_t trail) const {
    bool in = false;
    for (unsigned k = 0; k < lead_ranges; ++k)
      in = in || static_cast<std::uint8_t>(trail - lead_first[k][lead & 0x7F]) <=
                     lead_span[k][lead & 0x7F];
    return !in;
  }

  // The bytes that may start a character in a block of this call: single bytes below 0x80 that
  // convert to themselves (class 1 or 7, sb_table identity, no user-table entry), and the plain
  // leads of class BC_DOUBLE that neither the area nor (for the halves they hold) the lists
  // claim, those the table may hold set aside. `table` is the call's user table (null for none
  // and in basic converters).
  template <plain_leads P, direction D>
  void build(const block_call& s, const user_conv_table* table) {
    singles(s, table);
    const lead_masks& m = s.udc_mode == 1 ? P.with_udc_mode_1 : P.usual;
    lead_bits alive = m.plain & double_byte_leads(s) & outside_area(s);
    if constexpr (D == direction::euc_to_sjis) alive = alive & euc_step_leads;
    lead_bits first = m.first_half_only & alive;
    lead_bits second = m.second_half_only & alive;
    if constexpr (P.list_count != 0) {
      listed_leads<P>(s.ext_block, alive).for_each([&](std::uint8_t lead) {
        std::uint8_t h = halves_in(first, second, lead);
        for (unsigned k = 0; k < P.list_count; ++k)
          h = static_cast<std::uint8_t>(h & ~listed_halves<D>(s.ext_block, P.lists[k], lead));
        first.remove(lead);
        second.remove(lead);
        if (h == 0) alive.remove(lead);
        if (h == frame::first_half) first.add(lead);
        if (h == frame::second_half) second.add(lead);
      });
    }
    unresolved = usertable::has_kind(table, usertable::UT_FLAG_DOUBLE)
                     ? indexed_leads(table) & alive
                     : lead_bits{};
    const lead_bits kept = alive.without(unresolved);
    const lead_bits in_first = kept.without(second);
    starts.words[2] = in_first.w[0];
    starts.words[3] = in_first.w[1];
    starts.fill_rows();
    set_second_half_starts(kept.without(first));
    checked.clear();
    any_checked = false;
    slots_by_half = slot_count<D>() == 8;
    exact_count = 0;
    lay_out_slots<D>();
    // A lead set aside keeps its halves for when it is walked.
    unresolved_first_ = first & unresolved;
    unresolved_second_ = second & unresolved;
  }

  // Walks the table's trails of a lead set aside (true), and decides it: plain, checked, or out
  // when none of its trails that would take the standard transform is left.
  template <direction D> bool resolve(const user_conv_table* table, std::uint8_t lead) {
    if (!unresolved.has(lead)) return false;
    decide<D>(table, lead);
    return true;
  }

private:
  // Kept out of line: it runs a few times a call, and the stops that reach no lead set aside
  // stay a test.
  template <direction D>
  [[gnu::noinline]] void decide(const user_conv_table* table, std::uint8_t lead) {
    unresolved.remove(lead);
    const auto r = usertable::ut_double_slice(table, lead);
    if (r.end - r.first >= whole_row_entries<D>()) return;
    std::uint64_t held[4] = {};
    usertable::ut_add_double_trails(table, r, held);
    if (check<D>(lead, halves_in(unresolved_first_, unresolved_second_, lead), held))
      place_checked<D>(lead);
  }

  // Puts the lead in the blocks, checked (true) where some of its valid trails stop it: those
  // outside its plain halves h and those `held` (null: none).
  template <direction D> bool check(std::uint8_t lead, std::uint8_t h, const std::uint64_t* held) {
    const trail_words valid = valid_trails_of<D>(frame::both_halves);
    const trail_words plain = valid_trails_of<D>(h);
    std::uint64_t passing[4];
    bool all_pass = true, none_pass = true;
    for (unsigned k = 0; k < 4; ++k) {
      passing[k] = plain.w[k] & ~(held != nullptr ? held[k] : 0);
      all_pass = all_pass && passing[k] == valid.w[k];
      none_pass = none_pass && passing[k] == 0;
    }
    if (none_pass) return false;  // no plain character: the driver takes every one
    starts.add(lead);
    add_second_half_start(lead);
    if (all_pass) return false;
    if (exact_count < exact_room) {
      std::memcpy(exact_trails[exact_count], passing, sizeof passing);
      exact_index[lead & 0x7F] = exact_count++;
    } else {
      exact_index[lead & 0x7F] = exact_room;
    }
    // From Shift-JIS 0x7F joins the runs on either side of it.
    if constexpr (D == direction::sjis_to_euc)
      if (((passing[1] >> (0x7E & 63)) & 1) != 0 && (passing[2] & 1) != 0)
        passing[1] |= std::uint64_t{1} << (0x7F & 63);
    // The ranges, run k [first[k], end[k]): from Shift-JIS the longest run in each half (range k
    // of half k, as its slot holds them), from EUC the two longest, longest first. A range with
    // no run takes the other's.
    unsigned first[lead_ranges] = {}, end[lead_ranges] = {};
    if constexpr (D == direction::sjis_to_euc) {
      static_assert(lead_ranges == 2);
      // The halves' bytes, 0x7F with the first: 0x40..0x9E, 0x9F..0xFC.
      constexpr std::uint64_t below_9f = (std::uint64_t{1} << 31) - 1;
      constexpr std::uint64_t halves[2][4] = {{0, ~std::uint64_t{0}, below_9f, 0},
                                              {0, 0, ~below_9f, (std::uint64_t{1} << 61) - 1}};
      for (unsigned k = 0; k < 2; ++k) {
        std::uint64_t half[4];
        for (unsigned w = 0; w < 4; ++w) half[w] = halves[k][w] & passing[w];
        longest_runs(half, 1, first + k, end + k);
      }
    } else {
      longest_runs(passing, lead_ranges, first, end);
    }
    checked.add(lead);
    any_checked = true;
    for (unsigned k = 0; k < lead_ranges; ++k) {
      const unsigned r = end[k] != 0 ? k : (k + 1) % lead_ranges;
      lead_first[k][lead & 0x7F] = static_cast<std::uint8_t>(first[r]);
      lead_span[k][lead & 0x7F] = static_cast<std::uint8_t>(end[r] - 1 - first[r]);
    }
    return true;
  }

  // The `count` longest runs of the bytes whose bits are set, longest first: run k is
  // [first[k], end[k]), end[k] 0 where there are fewer.
  static void longest_runs(const std::uint64_t* words, unsigned count, unsigned* first,
                           unsigned* end) {
    unsigned f[lead_ranges + 1] = {}, e[lead_ranges + 1] = {};
    for (unsigned t = next_with(words, 0, true); t < 256;) {
      const unsigned x = next_with(words, t, false);
      unsigned k = count;
      for (; k > 0 && x - t > e[k - 1] - f[k - 1]; --k) {
        f[k] = f[k - 1];
        e[k] = e[k - 1];
      }
      f[k] = t;
      e[k] = x;
      t = x < 256 ? next_with(words, x, true) : 256;
    }
    for (unsigned k = 0; k < count; ++k) {
      first[k] = f[k];
      end[k] = e[k];
    }
  }

  // The first byte from `from` on whose bit is `value`, or 256.
  static unsigned next_with(const std::uint64_t* words, unsigned from, bool value) {
    for (unsigned k = from >> 6; k < 4; ++k) {
      std::uint64_t m = value ? words[k] : ~words[k];
      if (k == from >> 6) m &= ~std::uint64_t{0} << (from & 63);
      if (m != 0) return 64 * k + static_cast<unsigned>(__builtin_ctzll(m));
    }
    return 256;
  }
  void set_second_half_starts(lead_bits leads) {
    second_half_starts = leads;
    byte_set rows_of;
    rows_of.words[0] = rows_of.words[1] = 0;
    rows_of.words[2] = leads.w[0];
    rows_of.words[3] = leads.w[1];
    rows_of.fill_rows();
    std::memcpy(second_half_rows, rows_of.rows[1], sizeof second_half_rows);
    halved_starts = leads.w[0] != starts.words[2] || leads.w[1] != starts.words[3];
  }

  // One lead more in the rows of second_half_starts, as fill_rows would set it.
  void add_second_half_start(std::uint8_t lead) {
    second_half_starts.add(lead);
    second_half_rows[lead & 15] =
        static_cast<std::uint8_t>(second_half_rows[lead & 15] | 1u << ((lead >> 4) & 7));
    halved_starts =
        second_half_starts.w[0] != starts.words[2] || second_half_starts.w[1] != starts.words[3];
  }

  lead_bits checked_leads() const { return {{checked.words[2], checked.words[3]}}; }

  // A lead just checked: alone in a slot other than 0 (the first of its high nibble takes a value
  // that puts it in a free one), it takes the slot with its own ranges, as a new layout would
  // give it; otherwise the slots are laid out anew. The text reaches a few such leads a call, and
  // a layout walks every checked lead three times.
  template <direction D> void place_checked(std::uint8_t lead) {
    const unsigned high = lead >> 4;
    constexpr auto all_but_0 = static_cast<std::uint16_t>((1u << slot_count<D>()) - 2);
    const auto free_slots = static_cast<std::uint16_t>(~used_slots_ & all_but_0);
    if (((checked_highs_ >> high) & 1) == 0 && free_slots != 0)
      slot_xor[high] = static_cast<std::uint8_t>((lead & 15) ^ __builtin_ctz(free_slots));
    checked_highs_ = static_cast<std::uint16_t>(checked_highs_ | 1u << high);
    const unsigned n = slot_of<D>(lead, slot_xor);
    if (n == 0 || ((used_slots_ >> n) & 1) != 0) return lay_out_slots<D>();
    used_slots_ = static_cast<std::uint16_t>(used_slots_ | 1u << n);
    for (unsigned k = 0; k < lead_ranges; ++k) {
      range_first[k][n] = lead_first[k][lead & 0x7F];
      range_span[k][n] = lead_span[k][lead & 0x7F];
    }
  }

  // Slot 0 holds the valid trails; the high nibbles with most checked leads first, each takes the
  // value that puts the fewest of its leads on a slot taken, and a slot that several share takes
  // the range that lies in each of theirs.
  template <direction D> void lay_out_slots() {
    const lead_bits leads = checked_leads();
    if (leads.empty()) return clear_slots<D>();  // as the sets are built: slot 0 alone
    std::uint16_t lows[16] = {};
    leads.for_each([&](std::uint8_t lead) {
      lows[lead >> 4] = static_cast<std::uint16_t>(lows[lead >> 4] | 1u << (lead & 15));
    });
    std::memset(slot_xor, 0, sizeof slot_xor);
    checked_highs_ = 0;
    unsigned counts[16] = {};
    for (unsigned h = 8; h < 16; ++h) counts[h] = bits_in16(lows[h]);
    std::uint16_t taken = 1;
    while (!leads.empty()) {  // none when the sets are built
      unsigned high = 0, most = 0;
      for (unsigned h = 8; h < 16; ++h) {
        if (((checked_highs_ >> h) & 1) == 0 && counts[h] > most) {
          high = h;
          most = counts[h];
        }
      }
      if (most == 0) break;
      checked_highs_ = static_cast<std::uint16_t>(checked_highs_ | 1u << high);
      // The nibbles' places under each value v from those under v less its lowest bit (the swaps
      // commute), folded to slots after.
      std::uint16_t under[16];
      under[0] = lows[high];
      unsigned best = 0, fewest = ~0u;
      for (unsigned v = 0; v < 16 && fewest != 0; ++v) {
        if (v != 0)
          under[v] = swap_blocks(under[v & (v - 1)], static_cast<unsigned>(__builtin_ctz(v)));
        // The leads that find no slot of their own: on one taken, or on one they share.
        const unsigned meetings =
            counts[high] - bits_in16(folded_slots<D>(under[v]) & ~taken & 0xFFFFu);
        if (meetings < fewest) {
          fewest = meetings;
          best = v;
        }
      }
      slot_xor[high] = static_cast<std::uint8_t>(best);
      taken = static_cast<std::uint16_t>(taken | folded_slots<D>(under[best]));
    }
    clear_ranges<D>();
    std::uint16_t empty = 0;  // slots whose leads' ranges have nothing in common
    used_slots_ = 0;
    leads.for_each([&](std::uint8_t lead) {
      const unsigned n = slot_of<D>(lead, slot_xor);
      used_slots_ = static_cast<std::uint16_t>(used_slots_ | 1u << n);
      bool any = false;
      unsigned from[lead_ranges], to[lead_ranges];
      for (unsigned k = 0; k < lead_ranges; ++k) {
        const unsigned first = lead_first[k][lead & 0x7F], last = first + lead_span[k][lead & 0x7F];
        const unsigned slot_last = range_first[k][n] + unsigned{range_span[k][n]};
        from[k] = first > range_first[k][n] ? first : range_first[k][n];
        to[k] = last < slot_last ? last : slot_last;
        any = any || from[k] <= to[k];
      }
      if (n == 0 || !any) {
        empty = static_cast<std::uint16_t>(empty | 1u << n);
        return;
      }
      for (unsigned k = 0; k < lead_ranges; ++k) {
        const unsigned r = from[k] <= to[k] ? k : (k + 1) % lead_ranges;
        range_first[k][n] = static_cast<std::uint8_t>(from[r]);
        range_span[k][n] = static_cast<std::uint8_t>(to[r] - from[r]);
      }
    });
    if (empty == 0) return;
    leads.for_each([&](std::uint8_t lead) {
      if (((empty >> slot_of<D>(lead, slot_xor)) & 1) == 0) return;
      starts.remove(lead);
      second_half_starts.remove(lead);
      checked.remove(lead);
    });
    set_second_half_starts(second_half_starts);
  }

  // Slot 0 holds the valid trails of every lead; the others pass nothing.
  template <direction D> void clear_ranges() {
    std::memset(range_first, 0, sizeof range_first);
    std::memset(range_span, 0xFF, sizeof range_span);
    for (unsigned k = 0; k < lead_ranges; ++k) {
      range_first[k][0] = D == direction::sjis_to_euc ? 0x40 : 0xA1;
      range_span[k][0] = D == direction::sjis_to_euc ? 0xFC - 0x40 : 0xFE - 0xA1;
    }
  }
  // The layout with no checked lead: every high nibble's value 0, slot 0 alone in use.
  template <direction D> void clear_slots() {
    std::memset(slot_xor, 0, sizeof slot_xor);
    checked_highs_ = 0;
    used_slots_ = 0;
    clear_ranges<D>();
  }

  // The leads from 0x80 whose double-byte index slot lies at or above the kind's first entry:
  // every lead that has a slice (ut_may_hold_lead), and at most a few more, which a block
  // decides when it first stops at them (the table's slice of such a lead is empty). One pass of
  // subtractions over the slots, with SSE2 sixteen a step, their signs packed to bytes, where a
  // probe of each lead's entry cost several times as much. A slot at or above 2^63, which no
  // table's entries reach, counts as a slice too.
  static lead_bits indexed_leads(const user_conv_table* table) {
    const std::uint64_t* index = table->char_index[UT_DOUBLE] + 0x80;
    const std::uint64_t first = table->first_entry[UT_DOUBLE];
    lead_bits l;
#if defined(__SSE2__)
    const __m128i from = _mm_set1_epi64x(static_cast<long long>(first));
    // The high halves of four slots' (slot - first) with the slot's own top bit cleared: negative
    // exactly where the slot lies under `first`.
    const auto four = [&](unsigned at) {
      const auto* v = reinterpret_cast<const __m128i*>(index + at);
      const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1);
      const __m128i da = _mm_andnot_si128(a, _mm_sub_epi64(a, from));
      const __m128i db = _mm_andnot_si128(b, _mm_sub_epi64(b, from));
      return _mm_castps_si128(
          _mm_shuffle_ps(_mm_castsi128_ps(da), _mm_castsi128_ps(db), _MM_SHUFFLE(3, 1, 3, 1)));
    };
    for (unsigned at = 0; at < 128; at += 16) {
      const __m128i words = _mm_packs_epi16(_mm_packs_epi32(four(at), four(at + 4)),
                                            _mm_packs_epi32(four(at + 8), four(at + 12)));
      const auto below =
          static_cast<std::uint64_t>(static_cast<std::uint16_t>(~_mm_movemask_epi8(words)));
      l.w[at >> 6] |= below << (at & 63);
    }
#else
    for (unsigned b = 0; b < 128; ++b) l.w[b >> 6] |= std::uint64_t{index[b] >= first} << (b & 63);
#endif
    return l;
  }

  void singles(const block_call& s, const user_conv_table* table) {
    starts.words[0] = starts.words[1] = starts.words[2] = starts.words[3] = 0;
    if (!usertable::has_kind(table, usertable::UT_FLAGS_SINGLE) && all_ascii_plain(s)) {
      starts.words[0] = starts.words[1] = ~std::uint64_t{0};  // the usual tables
      return;
    }
    for (unsigned b = 0; b < 0x80; ++b) {
      const auto c = static_cast<std::uint8_t>(b);
      const std::uint16_t cls = s.src_class[b];
      if ((cls == BC_SINGLE || cls == BC_SINGLE_X) && s.sb_table[b] == b &&
          usertable::ut_find_single(table, c, usertable::UT_FLAGS_SINGLE) == nullptr)
        starts.words[b >> 6] |= std::uint64_t{1} << (b & 63);
    }
  }

  static constexpr std::uint64_t every_lane16 = 0x0001000100010001u;

  // Whether every byte below 0x80 is of class 1 or 7 and maps to itself: with SSE2 sixteen map
  // bytes and eight classes a step; elsewhere eight map bytes and four classes a word, where a
  // class c passes when c ^ 1 is 0 or 6.
  static bool all_ascii_plain(const block_call& s) {
#if defined(__SSE2__)
    __m128i on = _mm_set1_epi8(-1);
    const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (unsigned k = 0; k < 8; ++k) {
      const __m128i map = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.sb_table + 16 * k));
      const __m128i self = _mm_add_epi8(iota, _mm_set1_epi8(static_cast<char>(16 * k)));
      on = _mm_and_si128(on, _mm_cmpeq_epi8(map, self));
    }
    const __m128i single = _mm_set1_epi16(BC_SINGLE), single_x = _mm_set1_epi16(BC_SINGLE_X);
    for (unsigned k = 0; k < 16; ++k) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.src_class + 8 * k));
      on =
          _mm_and_si128(on, _mm_or_si128(_mm_cmpeq_epi16(c, single), _mm_cmpeq_epi16(c, single_x)));
    }
    return _mm_movemask_epi8(on) == 0xFFFF;
#else
    std::uint64_t off = 0;
    for (unsigned k = 0; k < 16; ++k) {
      std::uint64_t w;
      std::memcpy(&w, s.sb_table + 8 * k, 8);
      off |= w ^ (0x0706050403020100u + 0x0808080808080808u * k);
    }
    for (unsigned k = 0; k < 32; ++k) {
      std::uint64_t w;
      std::memcpy(&w, s.src_class + 4 * k, 8);
      const std::uint64_t c = w ^ (BC_SINGLE * every_lane16);
      off |= (c & ~(6 * every_lane16)) | (((c >> 1) ^ (c >> 2)) & every_lane16);
    }
    return off == 0;
#endif
  }

  // The leads of class BC_DOUBLE. With SSE2 (every x86-64 CPU) sixteen classes a step, compared,
  // packed to bytes and their sign bits taken; elsewhere four classes a word: a lane equal to it
  // becomes zero, whose bit 15 alone stays clear after the add, and a multiply gathers the four
  // bits 15.
  static lead_bits double_byte_leads(const block_call& s) {
#if defined(__SSE2__)
    lead_bits l;
    const __m128i double_byte = _mm_set1_epi16(static_cast<short>(BC_DOUBLE));
    for (unsigned k = 0; k < 8; ++k) {
      const auto* at = reinterpret_cast<const __m128i*>(s.src_class + 0x80 + 16 * k);
      const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(at), double_byte);
      const __m128i high = _mm_cmpeq_epi16(_mm_loadu_si128(at + 1), double_byte);
      const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
      l.w[k >> 2] |= std::uint64_t{bits} << (16 * (k & 3));
    }
    return l;
#else
    constexpr std::uint64_t low15 = 0x7FFF * every_lane16;
    constexpr std::uint64_t gather =
        1 | std::uint64_t{1} << 15 | std::uint64_t{1} << 30 | std::uint64_t{1} << 45;
    lead_bits l;
    for (unsigned k = 0; k < 32; ++k) {
      std::uint64_t w;
      std::memcpy(&w, s.src_class + 0x80 + 4 * k, 8);
      const std::uint64_t x = w ^ (BC_DOUBLE * every_lane16);
      const std::uint64_t zero_tops = ~(((x & low15) + low15) | x) & (0x8000 * every_lane16);
      const std::uint64_t bits = ((zero_tops >> 15) * gather) >> 45 & 15;
      l.w[k >> 4] |= bits << (4 * (k & 15));
    }
    return l;
#endif
  }

  // The leads outside the user-defined area [udc_first_lead, udc_last_lead].
  static lead_bits outside_area(const block_call& s) {
    lead_bits l{{~std::uint64_t{0}, ~std::uint64_t{0}}};
    const unsigned first = s.udc_first_lead, last = s.udc_last_lead;
    if (first > last || last < 0x80) return l;
    for (unsigned k = 0; k < 2; ++k) {
      const unsigned lo = 0x80 + 64 * k, hi = lo + 63;
      if (last < lo || first > hi) continue;
      const unsigned from = first < lo ? 0 : first - lo, to = last > hi ? 63 : last - lo;
      const std::uint64_t span =
          (to - from == 63 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (to - from + 1)) - 1))
          << from;
      l.w[k] &= ~span;
    }
    return l;
  }

  // The leads among `candidates` that the lists may hold: a list holds a lead only in an entry of
  // its room that starts with it, so the leads the rooms' entries start with are worth a probe.
  template <plain_leads P>
  static lead_bits listed_leads(const std::uint8_t* block, lead_bits candidates) {
    lead_bits l;
    for (unsigned k = 0; k < P.list_count; ++k) l = l | room_leads(block, P.lists[k]);
    return l & candidates;
  }

  // The leads the entries of a list's room start with. Each lead is taken where the first bytes
  // of neighbouring entries differ, with SSE2 sixteen entries a step: a walk that tests every
  // entry costs several times as much, and so does a probe of the lead index for every lead.
  static lead_bits room_leads(const std::uint8_t* block, frame::ext_list list) {
    const std::uint8_t* e = block + list.offset;
    const unsigned size = list.entry_size;
    lead_bits l;
    unsigned i = 0;
#if defined(__SSE2__)
    const auto at = [&](unsigned n) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + size * i + 16 * n));
    };
    __m128i before_step = _mm_setzero_si128();  // lane 15: the last first byte of the step before
    for (; i + 16 <= list.room; i += 16) {
      __m128i firsts;
      if (size == 4) {
        const __m128i low = _mm_set1_epi32(0xFF);
        firsts =
            _mm_packus_epi16(_mm_packs_epi32(_mm_and_si128(at(0), low), _mm_and_si128(at(1), low)),
                             _mm_packs_epi32(_mm_and_si128(at(2), low), _mm_and_si128(at(3), low)));
      } else {
        const __m128i low = _mm_set1_epi16(0xFF);
        firsts = _mm_packus_epi16(_mm_and_si128(at(0), low), _mm_and_si128(at(1), low));
      }
      const __m128i before =
          _mm_or_si128(_mm_slli_si128(firsts, 1), _mm_srli_si128(before_step, 15));
      const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(firsts, before)));
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(firsts));
      for (unsigned m = high & ~same; m != 0; m &= m - 1)
        l.add(e[size * (i + static_cast<unsigned>(__builtin_ctz(m)))]);
      before_step = firsts;
    }
#endif
    for (; i < list.room; ++i)
      if (e[size * i] >= 0x80) l.add(e[size * i]);
    return l;
  }

  static std::uint8_t halves_in(lead_bits first, lead_bits second, std::uint8_t lead) {
    return first.has(lead)    ? frame::first_half
           : second.has(lead) ? frame::second_half
                              : frame::both_halves;
  }

  lead_bits unresolved_first_, unresolved_second_;
  std::uint16_t used_slots_;     // the slots some checked lead takes under slot_xor
  std::uint16_t checked_highs_;  // the high nibbles of the checked leads, by bit
};

// What a run of blocks converted: bytes in, and bytes out (as many as in, but where kana gained
// or lost their SS2).
struct block_run {
  std::uint32_t converted;
  std::uint32_t written;
  bool ends_with_double;
};

// The leads among the bytes of `high` (bit i: byte i of a block is a possible lead), the block
// starting at a character: in each run of such bytes the first is a lead, the next its trail,
// and so on. Adding a run's first bit carries through the run, which sorts the runs by the parity
// of their first bit.
constexpr std::uint64_t leads_of_runs(std::uint64_t high) {
  constexpr std::uint64_t even = 0x5555555555555555u;
  const std::uint64_t firsts = high & ~(high << 1);
  const std::uint64_t runs_from_even = high & ~(high + (firsts & even));
  return (runs_from_even & even) | (high & ~runs_from_even & ~even);
}
// 82 A0 41 88 9F 9F 40: runs at 0-1 and 3-5; leads 0, 3 and 5.
static_assert(leads_of_runs(0b0111011) == 0b0101001);
static_assert(leads_of_runs(0b1110) == 0b1010);

}  // namespace vuk::drivers
