// The extension mapping block: per-pair lists of single characters that the arithmetic does not
// place, keyed by the two bytes of a source character (for SS3 characters: row and cell).
//
// A block is a run of regions at fixed offsets: each list is followed by its lead index, 256
// little-endian 16-bit entry numbers, one per value of key byte 1, naming the first entry of that
// byte's run. Pair-list entries are 4 bytes (key1 key2 out1 out2), substitution-list entries 2.
#pragma once

#include <cstdint>

#include "frame/out_bytes.h"

namespace vuk::frame {

struct ext_list {
  std::uint16_t offset;        // of the first entry, from the start of the block
  std::uint16_t index_offset;  // of the lead index
  std::uint16_t room;          // entries that fit before the index
  std::uint8_t entry_size;     // 4: pair list, 2: substitution list
};

inline constexpr std::uint16_t ext_index_size = 0x200;

constexpr ext_list pair_list(std::uint16_t offset, std::uint16_t index_offset) {
  return {offset, index_offset, static_cast<std::uint16_t>((index_offset - offset) / 4), 4};
}
constexpr ext_list substitution_list(std::uint16_t offset, std::uint16_t index_offset) {
  return {offset, index_offset, static_cast<std::uint16_t>((index_offset - offset) / 2), 2};
}

// The layouts of every pair-direction that reads a block; the only place these offsets stand.
namespace ext_layout {
// sj -> so and so -> sj: characters the other side lacks, each keyed by its own source bytes.
inline constexpr ext_list sj_so_substituted = substitution_list(0x000, 0x19A);
// ms -> uh: list A substitutes, list B gives two EUC bytes.
inline constexpr ext_list ms_uh_substituted = pair_list(0x000, 0x110);
inline constexpr ext_list ms_uh_mapped = pair_list(0x310, 0x424);
// uh -> ms
inline constexpr ext_list uh_ms_mapped = pair_list(0x000, 0x02C);
inline constexpr ext_list uh_ms_substituted = substitution_list(0x22C, 0x360);
// ms -> uj: the first list's outputs follow an SS3 byte.
inline constexpr ext_list ms_uj_to_three_byte = pair_list(0x000, 0x334);
inline constexpr ext_list ms_uj_to_two_byte = pair_list(0x534, 0x7C0);
// uj -> ms: the first list is keyed by SS3 row and cell.
inline constexpr ext_list uj_ms_from_three_byte = pair_list(0x000, 0x334);
inline constexpr ext_list uj_ms_from_two_byte = pair_list(0x534, 0x7C0);
inline constexpr ext_list uj_ms_substituted = substitution_list(0x9C0, 0xB5A);
}  // namespace ext_layout

static_assert(ext_layout::sj_so_substituted.room == 205);
static_assert(ext_layout::ms_uh_substituted.room == 68 && ext_layout::ms_uh_mapped.room == 69);
static_assert(ext_layout::uh_ms_mapped.room == 11 && ext_layout::uh_ms_substituted.room == 154);
static_assert(ext_layout::ms_uj_to_three_byte.room == 205);
static_assert(ext_layout::ms_uj_to_two_byte.room == 163);
static_assert(ext_layout::uj_ms_substituted.room == 205);

// The entry number the lead index names for key1.
inline unsigned ext_first_entry(const std::uint8_t* block, ext_list list, std::uint8_t key1) {
  const std::uint8_t* slot = block + list.index_offset + 2u * key1;
  return slot[0] | (unsigned{slot[1]} << 8);
}

// Whether the list has a run for key1: no search with this key byte 1 can find anything else.
inline bool ext_holds_key1(const std::uint8_t* block, ext_list list, std::uint8_t key1) {
  const unsigned k = ext_first_entry(block, list, key1);
  return k < list.room && block[list.offset + k * list.entry_size] == key1;
}

// The entry for (key1, key2), or null. The search starts at the entry the lead index names and
// runs while key byte 1 matches; the first match wins. It never leaves the list's room, so a
// block whose index or runs break the layout cannot carry it into the next region.
inline const std::uint8_t* ext_find(const std::uint8_t* block, ext_list list, std::uint8_t key1,
                                    std::uint8_t key2) {
  const std::uint8_t* entries = block + list.offset;
  for (unsigned k = ext_first_entry(block, list, key1); k < list.room; ++k) {
    const std::uint8_t* e = entries + k * list.entry_size;
    if (e[0] != key1) return nullptr;
    if (e[1] == key2) return e;
  }
  return nullptr;
}

// The two output bytes of a pair-list entry.
inline out_bytes ext_output(const std::uint8_t* entry) { return bytes(entry[2], entry[3]); }

}  // namespace vuk::frame
