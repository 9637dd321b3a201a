// The block levels as the converters reach them: each level's step is compiled once, in the
// level's own unit (drivers/block_level_sse2.cpp, _avx2.cpp, _avx512.cpp, with the level's target
// attributes), and the module holds all of them; a converter unit holds none. The process takes
// one level, the first time a block could run, and keeps it (chosen_block_steps). A call of the
// block path reaches the level through its record once per run of blocks, never per block: the
// whole block loop lies inside the level's unit.
//
// VUK_BLOCK_LEVEL=none|sse2|avx2|avx512 in the environment, read at the first choice, makes the
// process take that level where the CPU runs it (a name it does not run or does not know leaves
// the module's own choice): so that the tests and the DLL checks run each level from one module,
// and so that a level can be timed on its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/block_kana.h"
#include "drivers/block_machine.h"
#include "drivers/block_set.h"

namespace vuk::drivers {

// Converts the blocks from in on (a level's convert_blocks, drivers/block_kernel.h).
using block_step = block_run (*)(const block_sets& sets, const kana_sets& kana,
                                 const std::uint8_t* in, std::uint32_t in_left, std::uint8_t* out,
                                 std::uint32_t out_left);

// A level's steps, by the kind of call: with `ranges` (0 or 1) of each checked lead tested, and
// from Shift-JIS with or without `halves` (leads that start a character in one half of the
// trails only).
struct block_steps {
  block_level level;
  std::uint32_t lanes;           // a block's bytes; UINT32_MAX for none, where no block runs
  block_step sjis_to_euc[2][2];  // [ranges][halves]
  block_step euc_to_sjis[2];     // [ranges]

  template <direction D, unsigned ranges, bool halves> block_step step() const {
    if constexpr (D == direction::sjis_to_euc)
      return sjis_to_euc[ranges][halves];
    else
      return euc_to_sjis[ranges];
  }
};

// Level none: no block runs, the character driver takes every character.
extern const block_steps none_block_steps;
#if defined(VUK_HAVE_BLOCK_LEVELS)
extern const block_steps sse2_block_steps, avx2_block_steps, avx512_block_steps;
#endif

// The level of this process: chosen at the first call, then kept. Safe from any thread: threads
// that meet at the first choice each make the same one.
const block_steps& chosen_block_steps();

// The record of a level the module holds and the CPU runs, by name (none, sse2, avx2, avx512);
// null for any other name. VUK_BLOCK_LEVEL is taken by this.
const block_steps* block_steps_named(const char* name);

// For tests that link the module's units (the module exports nothing but the converters): the
// steps every call takes from now on, in place of the process's choice; null makes the choice
// anew at the next call (and reads VUK_BLOCK_LEVEL again). Returns what was in place before
// (null where nothing was chosen yet).
const block_steps* force_block_steps(const block_steps* steps);

// The longest input of a call that leaves every character to the character driver, sets
// nothing up for blocks, by the converter's source family and kind. From Shift-JIS a call of the
// character driver alone costs less up to about these lengths than the block sets' build and the
// blocks together (callgrind over SKK text cut into calls: from 40 to 62 bytes for the basic
// pairs, 66 to 80 with the extended converters' default tables, whose leads and vendor rows the
// build walks too; timed, CP932 to EUC-JP in calls of up to 64 bytes 0.55 of iconv's speed with
// blocks, 0.80 without). From EUC the blocks repay their build sooner in time than in
// instructions (calls of up to 64 bytes ran slower without them), so nothing beyond the
// narrowest block is left out there.
inline constexpr std::uint32_t sjis_basic_unblocked_call = 40;
inline constexpr std::uint32_t sjis_extended_unblocked_call = 64;
inline constexpr std::uint32_t euc_unblocked_call = 0;

// own_unblocked_calls: every call takes the lengths above. For tests that link the module's units
// and must see blocks start at every offset of short inputs: the length every call takes in their
// place from now on (0: every call that can hold a block sets one up, as the narrowest block
// allows). Returns the value in place before.
inline constexpr std::uint32_t own_unblocked_calls = UINT32_MAX;
std::uint32_t force_unblocked_call(std::uint32_t bytes);

namespace detail {
extern std::atomic<std::uint32_t> forced_unblocked_call;
}

// The longest call input that sets up no block, for a converter whose own is `own`.
inline std::uint32_t unblocked_call(std::uint32_t own) {
  const std::uint32_t forced = detail::forced_unblocked_call.load(std::memory_order_relaxed);
  return forced == own_unblocked_calls ? own : forced;
}

}  // namespace vuk::drivers
