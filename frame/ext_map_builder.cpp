// Lays out extension mapping blocks so that the search's invariants hold by construction: every
// run is followed inside its list by an entry of another first byte, and every lead-index slot of
// a byte without entries names an entry of another first byte.
#include "frame/ext_map_builder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace vuk::frame {

namespace {

using namespace ext_layout;

bool same_list(const ext_list& a, const ext_list& b) {
  return a.offset == b.offset && a.index_offset == b.index_offset && a.room == b.room &&
         a.entry_size == b.entry_size;
}

std::string hex(unsigned v, int width) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%0*X", width, v);
  return buf;
}

std::string name(const ext_list& l) {
  return std::string(l.entry_size == 4 ? "pair" : "substitution") + " list at 0x" +
         hex(l.offset, 3);
}

std::string describe(std::size_t position, const ext_entry& e) {
  return "entry " + std::to_string(position) + " (" + hex(e.key1, 2) + " " + hex(e.key2, 2) + ")";
}

// The entries in block order, grouped by key byte 1 in order of first appearance; an error
// names the first key given twice.
std::optional<std::string> group(std::span<const ext_entry> given, std::vector<ext_entry>& out) {
  std::array<int, 256> first_seen{};  // position + 1 of each key2 under the current key1
  std::array<bool, 256> done{};
  for (std::size_t i = 0; i < given.size(); ++i) {
    const std::uint8_t key1 = given[i].key1;
    if (done[key1]) continue;
    done[key1] = true;
    first_seen.fill(0);
    for (std::size_t j = i; j < given.size(); ++j) {
      if (given[j].key1 != key1) continue;
      int& seen = first_seen[given[j].key2];
      if (seen != 0) return describe(j, given[j]) + " repeats entry " + std::to_string(seen - 1);
      seen = static_cast<int>(j) + 1;
      out.push_back(given[j]);
    }
  }
  return std::nullopt;
}

void put_entry(std::uint8_t* at, const ext_list& l, const ext_entry& e) {
  at[0] = e.key1;
  at[1] = e.key2;
  if (l.entry_size == 4) {
    at[2] = e.out1;
    at[3] = e.out2;
  }
}

std::optional<std::string> lay_out(std::uint8_t* block, const ext_list& l,
                                   std::span<const ext_entry> given) {
  // The last run needs one entry of another first byte after it, inside the room.
  if (given.size() > l.room - 1u)
    return name(l) + ": " + std::to_string(given.size()) + " entries, it holds at most " +
           std::to_string(l.room - 1u);
  std::vector<ext_entry> entries;
  if (auto error = group(given, entries)) return name(l) + ": " + *error;

  std::array<int, 256> run_start;
  run_start.fill(-1);
  for (std::size_t k = entries.size(); k-- > 0;) run_start[entries[k].key1] = static_cast<int>(k);

  // Fillers take a first byte without entries, so no search runs on into them. The slot of
  // that byte itself names entry 0, of another first byte; in an empty list entry 0 is a filler
  // too, so the last one takes a second unused byte and that slot names it.
  std::array<std::uint8_t, 2> unused{};
  for (unsigned b = 0, found = 0; b < 256 && found < 2; ++b)
    if (run_start[b] < 0) unused[found++] = static_cast<std::uint8_t>(b);
  std::uint8_t* list = block + l.offset;
  for (std::size_t k = 0; k < entries.size(); ++k)
    put_entry(list + k * l.entry_size, l, entries[k]);
  for (std::size_t k = entries.size(); k < l.room; ++k)
    put_entry(list + k * l.entry_size, l, ext_entry{unused[0], 0});
  const std::size_t other_filler = entries.empty() ? l.room - 1u : 0;
  if (entries.empty()) put_entry(list + other_filler * l.entry_size, l, ext_entry{unused[1], 0});

  std::uint8_t* index = block + l.index_offset;
  for (unsigned b = 0; b < 256; ++b) {
    std::size_t k = entries.size();  // the first filler
    if (run_start[b] >= 0)
      k = static_cast<std::size_t>(run_start[b]);
    else if (b == unused[0])
      k = other_filler;
    index[2 * b] = static_cast<std::uint8_t>(k & 0xFF);
    index[2 * b + 1] = static_cast<std::uint8_t>(k >> 8);
  }
  return std::nullopt;
}

}  // namespace

// Each block's lists as the table of the directions (converters/exports.def) names them; a block
// of ext_pair that the table lacks, or one it names twice, does not compile.
std::span<const ext_list> ext_pair_lists(ext_pair pair) {
  using namespace ext_layout;
  switch (pair) {
#define VUK_BLOCK(from, to, block, ...)                                                            \
  case ext_pair::block: {                                                                          \
    static constexpr ext_list lists[] = {__VA_ARGS__};                                             \
    return lists;                                                                                  \
  }
#include "vuk_blocks.inc"
#undef VUK_BLOCK
  }
  return {};
}

std::size_t ext_block_size(ext_pair pair) {
  std::size_t size = 0;
  for (const ext_list& l : ext_pair_lists(pair))
    size = std::max<std::size_t>(size, l.index_offset + ext_index_size);
  return size;
}

ext_build_result build_ext_block(ext_pair pair, std::span<const ext_list_entries> lists) {
  const std::span<const ext_list> layout = ext_pair_lists(pair);
  std::vector<std::span<const ext_entry>> given(layout.size());
  std::vector<bool> seen(layout.size());
  for (const ext_list_entries& l : lists) {
    const auto at = std::find_if(layout.begin(), layout.end(),
                                 [&](const ext_list& m) { return same_list(m, l.list); });
    if (at == layout.end()) return {{}, name(l.list) + " is not part of this pair's layout"};
    const auto i = static_cast<std::size_t>(at - layout.begin());
    if (seen[i]) return {{}, name(l.list) + " is given twice"};
    seen[i] = true;
    given[i] = l.entries;
  }
  std::vector<std::uint8_t> block(ext_block_size(pair));
  for (std::size_t i = 0; i < layout.size(); ++i)
    if (auto error = lay_out(block.data(), layout[i], given[i])) return {{}, *error};
  return {std::move(block), {}};
}

}  // namespace vuk::frame
