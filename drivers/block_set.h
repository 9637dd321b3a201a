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
#include <initializer_list>

#include "frame/conv_desc.h"
#include "frame/ext_map.h"
#include "frame/loop.h"
#include "frame/sjis_to_euc.h"
#include "usertable/user_table.h"

namespace vuk::drivers {

// A set of byte values, kept twice: one bit per byte for scalar tests, and by low nibble for a
// vector table lookup (bit (b >> 4) & 7 of rows[b >> 7][b & 15]).
struct byte_set {
  std::uint64_t words[4] = {};
  alignas(16) std::uint8_t rows[2][16] = {};

  constexpr void add(std::uint8_t b) {
    words[b >> 6] |= std::uint64_t{1} << (b & 63);
    rows[b >> 7][b & 15] = static_cast<std::uint8_t>(rows[b >> 7][b & 15] | 1u << ((b >> 4) & 7));
  }
  constexpr bool has(std::uint8_t b) const { return ((words[b >> 6] >> (b & 63)) & 1) != 0; }
};

// The leads a converter admits, with the halves of their trails it admits, as a list to walk
// per call. Only leads with the high bit set take part: the block finds its leads among those.
struct lead_list {
  std::uint8_t count = 0;
  std::uint8_t leads[128] = {};
  std::uint8_t halves[128] = {};
};

using lead_rule = bool (*)(std::uint8_t lead, bool udc_mode_1);
using half_rule = std::uint8_t (*)(std::uint8_t lead);

// The half rule of a converter whose lead rule says all.
constexpr std::uint8_t no_half_leads(std::uint8_t) { return 0; }

constexpr lead_list leads_where(lead_rule by_rules, half_rule by_halves, bool udc_mode_1) {
  lead_list l;
  for (unsigned b = 0x81; b <= 0xFF; ++b) {
    const auto lead = static_cast<std::uint8_t>(b);
    const std::uint8_t h = by_rules(lead, udc_mode_1) ? frame::both_halves : by_halves(lead);
    if (h == 0) continue;
    l.leads[l.count] = lead;
    l.halves[l.count++] = h;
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
  lead_list usual;
  lead_list with_udc_mode_1;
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

// The most leads a call keeps in its blocks while the user table holds some of their trails;
// a table with more such leads has the others left to the character driver whole.
inline constexpr unsigned max_excepted_leads = 8;
// The longest slice of a lead whose trails are recorded; a longer one leaves the lead out.
inline constexpr std::uint64_t max_excepted_entries = 256;

// What a call's blocks may hold: the bytes that may start a character, among the leads those
// whose trails must lie in one half (only ever set from a Shift-JIS source), and those some of
// whose trails the user table holds, with those trails (filled only for the leads counted).
struct block_sets {
  byte_set starts;
  byte_set first_half_only;
  byte_set second_half_only;
  bool halved = false;
  byte_set excepted;
  std::uint8_t excepted_count = 0;
  std::uint8_t slot_of[128];  // by lead - 0x80, for the leads in `excepted`
  std::uint64_t held_trails[max_excepted_leads][4];

  bool holds(std::uint8_t lead, std::uint8_t trail) const {
    const std::uint64_t* held = held_trails[slot_of[lead & 0x7F]];
    return ((held[trail >> 6] >> (trail & 63)) & 1) != 0;
  }

  // Records the trails the table's slice for the lead reaches; false where the lead cannot be
  // kept (no slot left or a slice too long to walk).
  bool except_trails(const user_conv_table* table, std::uint8_t lead) {
    const auto r = usertable::ut_double_slice(table, lead);
    if (excepted_count == max_excepted_leads || r.end - r.first > max_excepted_entries)
      return false;
    std::uint64_t* held = held_trails[excepted_count];
    held[0] = held[1] = held[2] = held[3] = 0;
    for (std::uint64_t k = r.first; k < r.end; ++k) {
      const std::uint8_t trail = table->entries[k].src[1];
      held[trail >> 6] |= std::uint64_t{1} << (trail & 63);
    }
    slot_of[lead & 0x7F] = excepted_count++;
    excepted.add(lead);
    return true;
  }
};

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

// The bytes that may start a character in a block of this call: single bytes below 0x80 that
// convert to themselves (class 1 or 7, sb_table identity, no user-table entry), and the plain
// leads of class BC_DOUBLE that neither the area, the table nor (for the halves they hold) the
// lists claim; a lead the table holds a few trails of is kept with those trails. `table` is the
// call's user table (null for none and in basic converters).
template <plain_leads P, direction D>
block_sets block_starts(const frame::call_state& s, const user_conv_table* table) {
  block_sets sets;
  byte_set& set = sets.starts;
  const auto plain_single = [&](unsigned b) {
    const std::uint16_t cls = s.src_class[b];
    return (cls == BC_SINGLE || cls == BC_SINGLE_X) && s.sb_table[b] == b;
  };
  bool all_plain = !usertable::has_kind(table, usertable::UT_FLAGS_SINGLE);
  for (unsigned b = 0; b < 0x80; ++b) all_plain = all_plain & plain_single(b);
  if (all_plain) {  // the usual tables: all of ASCII at once
    set.words[0] = set.words[1] = ~std::uint64_t{0};
    for (std::uint8_t& row : set.rows[0]) row = 0xFF;
  } else {
    for (unsigned b = 0; b < 0x80; ++b) {
      const auto c = static_cast<std::uint8_t>(b);
      if (plain_single(b) &&
          usertable::ut_find_single(table, c, usertable::UT_FLAGS_SINGLE) == nullptr)
        set.add(c);
    }
  }
  const lead_list& leads = s.udc_mode == 1 ? P.with_udc_mode_1 : P.usual;
  for (unsigned i = 0; i < leads.count; ++i) {
    const std::uint8_t lead = leads.leads[i];
    if (s.src_class[lead] != BC_DOUBLE || s.in_udc_area(lead)) continue;
    std::uint8_t h = leads.halves[i];
    for (unsigned k = 0; k < P.list_count; ++k)
      h = static_cast<std::uint8_t>(h & ~listed_halves<D>(s.ext_block, P.lists[k], lead));
    if (h == 0) continue;
    // A lead the table holds some trails of stays, each of its lanes checked against them.
    if (usertable::ut_may_hold_lead(table, lead) && !sets.except_trails(table, lead)) continue;
    set.add(lead);
    if (h == frame::first_half) sets.first_half_only.add(lead);
    if (h == frame::second_half) sets.second_half_only.add(lead);
    sets.halved = sets.halved || h != frame::both_halves;
  }
  return sets;
}

// What a run of blocks converted: bytes in, bytes out (as many as in, but where kana gained or
// lost their SS2), and whether it stopped at a kana before the call knew its kana.
struct block_run {
  std::uint32_t converted;
  std::uint32_t written;
  bool ends_with_double;
  bool wants_kana;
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
