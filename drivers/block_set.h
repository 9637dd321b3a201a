// What the block path knows of one call: which bytes may start a character inside a block.
//
// A block is converted whole when every character in it is plain: a single byte that the call
// writes as itself, or a double-byte character whose lead takes the standard transform for
// every valid trail. Which leads do is the converter's word (`plain_leads`, from its constant
// rules), narrowed per call by the descriptor: the class table, the user-defined area, the
// extension lists the converter names and the user table the call selected. The set is built
// once per call, the first time a block could use it, and costs one pass over the candidates.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "frame/conv_desc.h"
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
  bool has(std::uint8_t b) const { return ((words[b >> 6] >> (b & 63)) & 1) != 0; }

  // The rows from the words: bit k of rows[h][n] is byte h * 128 + k * 16 + n, so each 16 bits
  // of the words spread over the sixteen bytes of a row as bit k.
  void fill_rows() {
    std::uint64_t spread[2][2] = {};
    for (unsigned h = 0; h < 2; ++h)
      for (unsigned k = 0; k < 8; ++k) {
        const unsigned from = h * 128 + k * 16;
        const auto bits = static_cast<std::uint16_t>(words[from >> 6] >> (from & 63));
        spread[h][0] |= bytes_of_bits(static_cast<std::uint8_t>(bits)) << k;
        spread[h][1] |= bytes_of_bits(static_cast<std::uint8_t>(bits >> 8)) << k;
      }
    std::memcpy(rows, spread, sizeof rows);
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
template <direction D> constexpr trail_words valid_trails_of(std::uint8_t halves) {
  if constexpr (D == direction::euc_to_sjis) {
    return halves != 0 ? trails_between(0xA1, 0xFE) : trail_words{};
  } else {
    const trail_words first = trails_between(0x40, 0x9E), second = trails_between(0x9F, 0xFC);
    trail_words t{};
    for (unsigned k = 0; k < 4; ++k)
      t.w[k] = ((halves & frame::first_half) != 0 ? first.w[k] : 0) |
               ((halves & frame::second_half) != 0 ? second.w[k] : 0);
    return t;
  }
}

// The most leads a call keeps in its blocks while the user table holds some of their trails;
// a table with more such leads has the others left to the character driver whole.
inline constexpr unsigned max_excepted_leads = 16;
// The longest slice of a lead whose trails are walked; a longer one leaves the lead out.
inline constexpr std::uint64_t max_excepted_entries = 256;

// The halves of a lead's trails that a list holds, by walking the lead's run; from an EUC
// source, whose trails are not halved, a held lead is held whole.
template <direction D>
std::uint8_t listed_halves(const std::uint8_t* block, frame::ext_list list, std::uint8_t lead) {
  if (!frame::ext_holds_key1(block, list, lead)) return 0;
  if constexpr (D == direction::euc_to_sjis) return frame::both_halves;
  std::uint8_t h = 0;
  const std::uint8_t* entries = block + list.offset;
  for (unsigned k = frame::ext_first_entry(block, list, lead); k < list.room; ++k) {
    const std::uint8_t* e = entries + k * list.entry_size;
    if (e[0] != lead) break;
    h = static_cast<std::uint8_t>(h | frame::half_of(e[1]));
  }
  return h;
}

// What a call's blocks may hold: the bytes that may start a character, among the leads those
// whose trails must lie in one half (only ever set from a Shift-JIS source), and those some of
// whose trails the user table holds, with those trails (a slot each).
//
// Built once per call, the first time a block could use it: the constant part is the
// converter's (plain_leads), the rest costs word operations and one probe of the lists and the
// table's lead index per lead. A lead the table holds anything of is walked only when a block
// first stops at it (`unresolved` until then): it turns out plain, plain in one half, kept with
// a slot of held trails, or left to the character driver.
struct block_sets {
  byte_set starts;
  byte_set first_half_only;
  byte_set second_half_only;
  bool halved = false;  // with excepted_count, what picks the step: set even where no level runs
  byte_set excepted;
  std::uint8_t excepted_count = 0;
  lead_bits unresolved;
  std::uint8_t slot_of[128];  // by lead - 0x80, for the leads in `excepted`
  byte_set held[max_excepted_leads];

  bool holds(std::uint8_t lead, std::uint8_t trail) const {
    return held[slot_of[lead & 0x7F]].has(trail);
  }

  // The bytes that may start a character in a block of this call: single bytes below 0x80 that
  // convert to themselves (class 1 or 7, sb_table identity, no user-table entry), and the plain
  // leads of class BC_DOUBLE that neither the area nor (for the halves they hold) the lists
  // claim, those the table may hold set aside. `table` is the call's user table (null for none
  // and in basic converters).
  template <plain_leads P, direction D>
  void build(const frame::call_state& s, const user_conv_table* table) {
    singles(s, table);
    const lead_masks& m = s.udc_mode == 1 ? P.with_udc_mode_1 : P.usual;
    lead_bits alive = m.plain & double_byte_leads(s) & outside_area(s);
    lead_bits first = m.first_half_only & alive;
    lead_bits second = m.second_half_only & alive;
    if constexpr (P.list_count != 0) {
      alive.for_each([&](std::uint8_t lead) {
        std::uint8_t h = halves_in(first, second, lead);
        for (unsigned k = 0; k < P.list_count; ++k)
          h = static_cast<std::uint8_t>(h & ~listed_halves<D>(s.ext_block, P.lists[k], lead));
        set_halves(alive, first, second, lead, h);
      });
    }
    unresolved = {};
    if (usertable::has_kind(table, usertable::UT_FLAG_DOUBLE)) {
      alive.for_each([&](std::uint8_t lead) {
        if (usertable::ut_may_hold_lead(table, lead)) unresolved.add(lead);
      });
    }
    const lead_bits kept = alive.without(unresolved);
    starts.words[2] = kept.w[0];
    starts.words[3] = kept.w[1];
    starts.fill_rows();
    put_leads(first_half_only, first);
    put_leads(second_half_only, second);
    halved = !(first | second).without(unresolved).empty();
    excepted.clear();
    excepted_count = 0;
  }

  // Walks the table's trails of a lead set aside (true), and decides it: the trails the table
  // holds among those that would take the standard transform leave it plain, plain in one half,
  // kept with a slot (while slots last) or out.
  template <direction D> bool resolve(const user_conv_table* table, std::uint8_t lead) {
    if (!unresolved.has(lead)) return false;
    unresolved.remove(lead);
    const auto r = usertable::ut_double_slice(table, lead);
    if (r.end - r.first > max_excepted_entries) return true;
    std::uint8_t h = first_half_only.has(lead)    ? frame::first_half
                     : second_half_only.has(lead) ? frame::second_half
                                                  : frame::both_halves;
    std::uint64_t held_words[4] = {};
    for (std::uint64_t k = r.first; k < r.end; ++k) {
      const std::uint8_t trail = table->entries[k].src[1];
      held_words[trail >> 6] |= std::uint64_t{1} << (trail & 63);
    }
    // A half whose every trail the table holds is no longer plain.
    const std::uint8_t halves[2] = {frame::first_half, frame::second_half};
    for (const std::uint8_t half : halves) {
      if ((h & half) == 0) continue;
      const trail_words t = valid_trails_of<D>(half);
      bool all = true;
      for (unsigned k = 0; k < 4; ++k) all = all && (held_words[k] & t.w[k]) == t.w[k];
      if constexpr (D == direction::euc_to_sjis) {
        if (all) h = 0;
        break;  // the one "half" is every trail
      }
      if (all) h = static_cast<std::uint8_t>(h & ~half);
    }
    if (h == 0) return true;
    const trail_words plain = valid_trails_of<D>(h);
    bool none = true;
    for (unsigned k = 0; k < 4; ++k) {
      held_words[k] &= plain.w[k];
      none = none && held_words[k] == 0;
    }
    if (!none) {
      if (excepted_count == max_excepted_leads) return true;
      byte_set& slot = held[excepted_count];
      std::memcpy(slot.words, held_words, sizeof held_words);
      slot.fill_rows();
      slot_of[lead & 0x7F] = excepted_count++;
      excepted.add(lead);
    }
    if (h == frame::first_half) first_half_only.add(lead);
    if (h == frame::second_half) second_half_only.add(lead);
    halved = halved || h != frame::both_halves;
    starts.add(lead);
    return true;
  }

private:
  void singles(const frame::call_state& s, const user_conv_table* table) {
    const auto plain_single = [&](unsigned b) {
      const std::uint16_t cls = s.src_class[b];
      return (cls == BC_SINGLE || cls == BC_SINGLE_X) && s.sb_table[b] == b;
    };
    bool all_plain = !usertable::has_kind(table, usertable::UT_FLAGS_SINGLE);
    for (unsigned b = 0; b < 0x80; ++b) all_plain = all_plain & plain_single(b);
    starts.words[0] = starts.words[1] = starts.words[2] = starts.words[3] = 0;
    if (all_plain) {  // the usual tables: all of ASCII at once
      starts.words[0] = starts.words[1] = ~std::uint64_t{0};
      return;
    }
    for (unsigned b = 0; b < 0x80; ++b) {
      const auto c = static_cast<std::uint8_t>(b);
      if (plain_single(b) &&
          usertable::ut_find_single(table, c, usertable::UT_FLAGS_SINGLE) == nullptr)
        starts.words[b >> 6] |= std::uint64_t{1} << (b & 63);
    }
  }

  static lead_bits double_byte_leads(const frame::call_state& s) {
    lead_bits l;
    for (unsigned k = 0; k < 2; ++k) {
      std::uint64_t w = 0;
      const std::uint16_t* cls = s.src_class + 0x80 + 64 * k;
      for (unsigned i = 0; i < 64; ++i) w |= std::uint64_t{cls[i] == BC_DOUBLE} << i;
      l.w[k] = w;
    }
    return l;
  }

  // The leads outside the user-defined area [udc_first_lead, udc_last_lead].
  static lead_bits outside_area(const frame::call_state& s) {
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

  static std::uint8_t halves_in(lead_bits first, lead_bits second, std::uint8_t lead) {
    return first.has(lead)    ? frame::first_half
           : second.has(lead) ? frame::second_half
                              : frame::both_halves;
  }
  static void set_halves(lead_bits& alive, lead_bits& first, lead_bits& second, std::uint8_t lead,
                         std::uint8_t h) {
    first.remove(lead);
    second.remove(lead);
    if (h == 0) alive.remove(lead);
    if (h == frame::first_half) first.add(lead);
    if (h == frame::second_half) second.add(lead);
  }
  static void put_leads(byte_set& set, lead_bits leads) {
    set.words[0] = set.words[1] = 0;
    set.words[2] = leads.w[0];
    set.words[3] = leads.w[1];
    set.fill_rows();
  }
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
