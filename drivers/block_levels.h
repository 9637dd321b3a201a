// The vector levels of the block path: SSE2 (16 bytes a step, every x86-64 CPU), AVX2 (32 bytes)
// and AVX-512 (64 bytes), each in a unit of its own (drivers/block_level_sse2.cpp, _avx2.cpp,
// _avx512.cpp), which includes this. A level defines the few operations the block step needs and
// then includes the step itself (drivers/block_kernel.h); function target attributes give each
// level's functions its instructions, the rest of its unit (the block path's sets, which the step
// reads) staying for every x86-64 CPU. The driver reaches a level through its record
// (drivers/block_steps.h), the one the process chose by what the CPU reports.
#pragma once

#include <cstdint>
#include <cstring>

#include "drivers/block_machine.h"
#include "drivers/block_set.h"
#include "drivers/block_steps.h"
#include "frame/euc_to_sjis.h"
#include "frame/sjis_to_euc.h"

#if defined(VUK_HAVE_BLOCK_LEVELS)
#include <immintrin.h>
#endif

#include "drivers/block_kana.h"

namespace vuk::drivers {

#if defined(VUK_HAVE_BLOCK_LEVELS)

// The sixteen entries of range k of the checked leads' slots, or, where the slots are by half,
// the first eight of range 0 and then of range 1: the table the vector levels look up.
inline __m128i range_row(const std::uint8_t (&ranges)[lead_ranges][16], unsigned k, bool by_half) {
  const auto row = [&](unsigned r) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(ranges[r]));
  };
  return by_half ? _mm_unpacklo_epi64(row(0), row(1)) : row(k);
}

#endif  // VUK_HAVE_BLOCK_LEVELS

}  // namespace vuk::drivers
