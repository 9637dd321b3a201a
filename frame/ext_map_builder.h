// Builds a valid extension mapping block for a pair-direction from plain lists of entries.
// Host-side: the module only reads blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "frame/ext_map.h"

namespace vuk::frame {

// The six pair-directions that read a block.
enum class ext_pair { sj_so, so_sj, ms_uh, uh_ms, ms_uj, uj_ms };

// One list entry: the two key bytes and, in pair lists, the two output bytes.
struct ext_entry {
  std::uint8_t key1;
  std::uint8_t key2;
  std::uint8_t out1 = 0;
  std::uint8_t out2 = 0;
};

struct ext_list_entries {
  ext_list list;  // one of the lists of the pair's layout (frame/ext_map.h)
  std::span<const ext_entry> entries;
};

struct ext_build_result {
  std::vector<std::uint8_t> block;  // empty on error
  std::string error;                // names the list and the entry; empty on success
};

// The size of the block a pair's converters read, and the lists in its layout, in block order.
std::size_t ext_block_size(ext_pair pair);
std::span<const ext_list> ext_pair_lists(ext_pair pair);

// Groups each list's entries by key byte 1 (keeping their order within a group), fills every
// lead-index slot and the room after the entries so that the search invariants hold, and
// refuses a list outside the pair's layout, more entries than the list holds with its
// terminating entry, or a key given twice in one list. Lists not given stay empty.
ext_build_result build_ext_block(ext_pair pair, std::span<const ext_list_entries> lists);

}  // namespace vuk::frame
