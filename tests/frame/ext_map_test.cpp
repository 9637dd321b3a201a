// The extension-list search over blocks from the builder, hand-edited blocks that break the
// layout's invariants, and the builder's refusals.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/ext_map.h"
#include "frame/ext_map_builder.h"

namespace {

using vuk::frame::build_ext_block;
using vuk::frame::ext_block_size;
using vuk::frame::ext_entry;
using vuk::frame::ext_find;
using vuk::frame::ext_list;
using vuk::frame::ext_list_entries;
using vuk::frame::ext_pair;
using vuk::frame::ext_pair_lists;
namespace layout = vuk::frame::ext_layout;

constexpr std::array all_pairs{ext_pair::sj_so, ext_pair::so_sj, ext_pair::ms_uh,
                               ext_pair::uh_ms, ext_pair::ms_uj, ext_pair::uj_ms};

bool same(const ext_list& a, const ext_list& b) {
  return a.offset == b.offset && a.index_offset == b.index_offset && a.room == b.room &&
         a.entry_size == b.entry_size;
}

std::vector<std::uint8_t> build(ext_pair pair, std::vector<ext_list_entries> lists) {
  auto r = build_ext_block(pair, lists);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.block.size(), ext_block_size(pair));
  return std::move(r.block);
}

// The block on the heap in an allocation of exactly its size, so a read past it is an error
// under AddressSanitizer.
std::unique_ptr<std::uint8_t[]> on_heap(const std::vector<std::uint8_t>& block) {
  auto p = std::make_unique<std::uint8_t[]>(block.size());
  std::memcpy(p.get(), block.data(), block.size());
  return p;
}

// The entry number found, or -1.
int find(const std::uint8_t* block, const ext_list& l, unsigned k1, unsigned k2) {
  const std::uint8_t* e =
      ext_find(block, l, static_cast<std::uint8_t>(k1), static_cast<std::uint8_t>(k2));
  if (e == nullptr) return -1;
  const std::uint8_t* first = block + l.offset;
  EXPECT_GE(e, first);
  EXPECT_LT(e, first + l.room * l.entry_size) << "a hit outside the list's room";
  return static_cast<int>((e - first) / l.entry_size);
}

void set_index(std::uint8_t* block, const ext_list& l, unsigned key1, unsigned value) {
  block[l.index_offset + 2 * key1] = static_cast<std::uint8_t>(value & 0xFF);
  block[l.index_offset + 2 * key1 + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint8_t* entry_at(std::uint8_t* block, const ext_list& l, unsigned k) {
  return block + l.offset + k * l.entry_size;
}

// n entries over a spread of first bytes, in an order that interleaves them (so grouping has
// work to do), including the first bytes 0x00 and 0xFF and one-entry runs.
std::vector<ext_entry> spread(std::size_t n) {
  static constexpr std::array<std::uint8_t, 7> firsts{0x81, 0x00, 0xFC, 0x81, 0xFF, 0xA4, 0x81};
  std::vector<ext_entry> v;
  std::map<std::uint8_t, unsigned> next_key2;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t k1 = i < 3 ? static_cast<std::uint8_t>(0x40 + i) : firsts[i % firsts.size()];
    const unsigned k2 = next_key2[k1]++;
    // Second bytes start at 1: the builder's fillers carry 0, so a filler inside a run would
    // show as a hit.
    v.push_back({k1, static_cast<std::uint8_t>((k2 * 7 + 1) % 256), static_cast<std::uint8_t>(i),
                 static_cast<std::uint8_t>(i >> 8 | 0xA0)});
  }
  return v;
}

unsigned index_value(const std::uint8_t* block, const ext_list& l, unsigned key1) {
  return block[l.index_offset + 2 * key1] | unsigned{block[l.index_offset + 2 * key1 + 1]} << 8;
}

// The invariants that bound the search: the entries of a first byte form one run that the
// index names and that an entry of another first byte follows inside the room; the slot of a
// byte without entries names an entry of another first byte.
void expect_invariants(const std::uint8_t* block, const ext_list& l,
                       const std::vector<ext_entry>& given) {
  std::array<int, 256> count{};
  for (const ext_entry& e : given) ++count[e.key1];
  const std::uint8_t* list = block + l.offset;
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned k = index_value(block, l, b);
    ASSERT_LT(k, l.room) << "slot " << b;
    if (count[b] == 0) {
      EXPECT_NE(list[k * l.entry_size], b) << "slot of " << b << " without entries";
      continue;
    }
    const unsigned end = k + static_cast<unsigned>(count[b]);
    ASSERT_LT(end, l.room) << "run of " << b << " reaches the end of the room";
    for (unsigned j = k; j < end; ++j) EXPECT_EQ(list[j * l.entry_size], b) << "run of " << b;
    EXPECT_NE(list[end * l.entry_size], b) << "run of " << b << " not terminated";
  }
}

// Every key of every list in the block: found exactly when given, with the given outputs.
void expect_exactly(const std::uint8_t* block, ext_pair pair, const ext_list& filled,
                    const std::vector<ext_entry>& given) {
  std::map<std::pair<unsigned, unsigned>, const ext_entry*> want;
  for (const ext_entry& e : given) want[{e.key1, e.key2}] = &e;
  for (const ext_list& l : ext_pair_lists(pair)) {
    const bool is_filled = same(l, filled);
    expect_invariants(block, l, is_filled ? given : std::vector<ext_entry>{});
    int hits = 0;
    for (unsigned k1 = 0; k1 < 256; ++k1)
      for (unsigned k2 = 0; k2 < 256; ++k2) {
        const int k = find(block, l, k1, k2);
        const auto w = want.find({k1, k2});
        if (!is_filled || w == want.end()) {
          ASSERT_EQ(k, -1) << "list at " << l.offset << " key " << k1 << " " << k2;
          continue;
        }
        ASSERT_NE(k, -1) << "list at " << l.offset << " key " << k1 << " " << k2;
        ++hits;
        if (l.entry_size == 4) {
          const std::uint8_t* e = block + l.offset + 4 * k;
          EXPECT_EQ(e[2], w->second->out1);
          EXPECT_EQ(e[3], w->second->out2);
        }
      }
    EXPECT_EQ(hits, is_filled ? static_cast<int>(given.size()) : 0);
  }
}

TEST(ExtLayout, SizesAndListsOfEveryPair) {
  const std::map<ext_pair, std::pair<std::size_t, std::vector<ext_list>>> want{
      {ext_pair::sj_so, {0x39A, {layout::sj_so_substituted}}},
      {ext_pair::so_sj, {0x39A, {layout::sj_so_substituted}}},
      {ext_pair::ms_uh, {0x624, {layout::ms_uh_substituted, layout::ms_uh_mapped}}},
      {ext_pair::uh_ms, {0x560, {layout::uh_ms_mapped, layout::uh_ms_substituted}}},
      {ext_pair::ms_uj, {0x9C0, {layout::ms_uj_to_three_byte, layout::ms_uj_to_two_byte}}},
      {ext_pair::uj_ms,
       {0xD5A,
        {layout::uj_ms_from_three_byte, layout::uj_ms_from_two_byte, layout::uj_ms_substituted}}},
  };
  for (const ext_pair pair : all_pairs) {
    const auto& [size, lists] = want.at(pair);
    EXPECT_EQ(ext_block_size(pair), size);
    const auto got = ext_pair_lists(pair);
    ASSERT_EQ(got.size(), lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) EXPECT_TRUE(same(got[i], lists[i]));
  }
}

// Each list of each layout empty, partly filled and filled to its capacity (room - 1), the
// others empty: every one of the 65536 keys of every list is found exactly when given.
TEST(ExtBuilder, EveryListOfEveryLayoutFindsExactlyItsEntries) {
  for (const ext_pair pair : all_pairs)
    for (const ext_list& l : ext_pair_lists(pair))
      for (const std::size_t n :
           {std::size_t{0}, std::size_t{1}, std::size_t{l.room / 2u}, std::size_t{l.room - 1u}}) {
        SCOPED_TRACE("pair " + std::to_string(static_cast<int>(pair)) + ", list at " +
                     std::to_string(l.offset) + ", " + std::to_string(n) + " entries");
        const auto given = spread(n);
        const auto block = build(pair, {{l, given}});
        if (HasFatalFailure()) return;
        expect_exactly(on_heap(block).get(), pair, l, given);
        if (HasFatalFailure()) return;
      }
}

TEST(ExtBuilder, AllListsOfABlockAtOnce) {
  const auto a = spread(30), b = spread(10), c = spread(160);
  const auto block = build(ext_pair::uj_ms, {{layout::uj_ms_substituted, c},
                                             {layout::uj_ms_from_three_byte, a},
                                             {layout::uj_ms_from_two_byte, b}});
  const auto p = on_heap(block);
  for (const auto& [l, given] :
       {std::pair{layout::uj_ms_from_three_byte, &a}, std::pair{layout::uj_ms_from_two_byte, &b},
        std::pair{layout::uj_ms_substituted, &c}})
    for (const ext_entry& e : *given) EXPECT_NE(find(p.get(), l, e.key1, e.key2), -1);
  EXPECT_EQ(find(p.get(), layout::uj_ms_from_two_byte, 0x81, 0x40), -1);
}

TEST(ExtFind, EdgesOfTheSearch) {
  const std::vector<ext_entry> given{{0x81, 0x40, 0xA1, 0xA1},
                                     {0x81, 0x41, 0xA1, 0xA2},
                                     {0x82, 0x50, 0xB0, 0xB0},
                                     {0x83, 0x60, 0xC0, 0xC0},
                                     {0x83, 0x61, 0xC0, 0xC1}};
  const ext_list l = layout::ms_uh_mapped;
  auto block = build(ext_pair::ms_uh, {{l, given}});
  const auto p = on_heap(block);

  // A run of one entry followed by an entry of another first byte.
  EXPECT_EQ(find(p.get(), l, 0x82, 0x50), 2);
  for (unsigned k2 = 0; k2 < 256; ++k2) {
    if (k2 != 0x50) {
      EXPECT_EQ(find(p.get(), l, 0x82, k2), -1) << k2;
    }
  }
  // First byte present, second byte absent from its run (between, below and above its keys).
  EXPECT_EQ(find(p.get(), l, 0x83, 0x5F), -1);
  EXPECT_EQ(find(p.get(), l, 0x83, 0x62), -1);
  EXPECT_EQ(find(p.get(), l, 0x81, 0x50), -1) << "a key of the next run";

  // An index value naming an entry of another first byte: nothing of that byte is found,
  // though its run still stands further on.
  set_index(p.get(), l, 0x83, 2);
  EXPECT_EQ(find(p.get(), l, 0x83, 0x60), -1);
  EXPECT_EQ(find(p.get(), l, 0x83, 0x61), -1);
  EXPECT_EQ(find(p.get(), l, 0x82, 0x50), 2);

  // Two entries with one key: the earlier wins. The builder refuses such a list, so the second
  // entry of the 0x81 run is edited into a copy of the first key with other output bytes.
  std::uint8_t* second = entry_at(p.get(), l, 1);
  second[1] = 0x40;
  second[2] = 0xEE;
  EXPECT_EQ(find(p.get(), l, 0x81, 0x40), 0);
  EXPECT_EQ(entry_at(p.get(), l, 0)[2], 0xA1);
  EXPECT_EQ(find(p.get(), l, 0x81, 0x41), -1);
}

// Blocks that break the invariants: the search stays inside its list's room. Each is a heap
// allocation of exactly the layout's size; the first entry past the block lies in the
// allocator's red zone, so an unbounded search is an AddressSanitizer error as well as a
// wrong result.
TEST(ExtFind, BrokenBlocksAreSearchedOnlyInsideTheRoom) {
  for (const ext_pair pair : all_pairs)
    for (const ext_list& l : ext_pair_lists(pair)) {
      SCOPED_TRACE("pair " + std::to_string(static_cast<int>(pair)) + ", list at " +
                   std::to_string(l.offset));
      const std::size_t size = ext_block_size(pair);
      const auto p = on_heap(build(pair, {{l, spread(5)}}));

      // Index values at and beyond the room, the first entry past the block, and the largest.
      const unsigned past_block =
          static_cast<unsigned>((size - l.offset + l.entry_size - 1) / l.entry_size);
      for (const unsigned v : {unsigned{l.room}, l.room + 1u, past_block, 0xFFFFu}) {
        set_index(p.get(), l, 0x81, v);
        EXPECT_EQ(find(p.get(), l, 0x81, 0x00), -1) << v;
      }

      // One run over the whole room, no terminator. Just after the room stands the lead index;
      // its slot 0 is made to read as the key sought, so a search that ran on would find it.
      for (unsigned k = 0; k < l.room; ++k) {
        std::uint8_t* e = entry_at(p.get(), l, k);
        e[0] = 0x05;
        e[1] = static_cast<std::uint8_t>(k + 1);
      }
      set_index(p.get(), l, 0x05, 0);
      set_index(p.get(), l, 0x00, 0x0005);  // bytes 05 00 at the end of the room
      EXPECT_EQ(find(p.get(), l, 0x05, 0x00), -1);
      EXPECT_EQ(find(p.get(), l, 0x05, l.room), static_cast<int>(l.room) - 1)
          << "the last entry of the room is still searched";
    }
}

std::string error_of(ext_pair pair, std::vector<ext_list_entries> lists) {
  auto r = build_ext_block(pair, lists);
  EXPECT_TRUE(r.block.empty());
  return r.error;
}

TEST(ExtBuilder, Refusals) {
  const std::vector<ext_entry> dup{{0x81, 0x40}, {0x82, 0x40}, {0x81, 0x41}, {0x81, 0x40}};
  EXPECT_EQ(error_of(ext_pair::sj_so, {{layout::sj_so_substituted, dup}}),
            "substitution list at 0x000: entry 3 (81 40) repeats entry 0");
  EXPECT_EQ(error_of(ext_pair::ms_uj, {{layout::ms_uj_to_two_byte, dup}}),
            "pair list at 0x534: entry 3 (81 40) repeats entry 0");
  // The same key in two lists of a block is no repeat.
  const std::vector<ext_entry> one{{0x81, 0x40}};
  EXPECT_EQ(build_ext_block(ext_pair::ms_uh,
                            std::vector<ext_list_entries>{{layout::ms_uh_substituted, one},
                                                          {layout::ms_uh_mapped, one}})
                .error,
            "");

  EXPECT_EQ(error_of(ext_pair::sj_so, {{layout::ms_uh_mapped, one}}),
            "pair list at 0x310 is not part of this pair's layout");
  // Same offsets as a list of the layout, but another entry size.
  EXPECT_EQ(error_of(ext_pair::ms_uj, {{layout::uj_ms_substituted, one}}),
            "substitution list at 0x9C0 is not part of this pair's layout");
  EXPECT_EQ(error_of(ext_pair::uh_ms, {{layout::uh_ms_mapped, one}, {layout::uh_ms_mapped, one}}),
            "pair list at 0x000 is given twice");
}

// Capacity is room - 1 in every list: the last run needs an entry of another first byte after
// it inside the room.
TEST(ExtBuilder, CapacityIsOneBelowTheRoom) {
  for (const ext_pair pair : all_pairs)
    for (const ext_list& l : ext_pair_lists(pair)) {
      const auto full = spread(l.room - 1u);
      const auto over = spread(l.room);
      EXPECT_EQ(build_ext_block(pair, std::vector<ext_list_entries>{{l, full}}).error, "");
      const std::string error = error_of(pair, {{l, over}});
      EXPECT_NE(error.find(std::to_string(l.room) + " entries, it holds at most " +
                           std::to_string(l.room - 1u)),
                std::string::npos)
          << error;
    }
}

}  // namespace
