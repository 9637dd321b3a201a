// The one export of the emulated AVX-512 level's library (CMakeLists.txt,
// vuk_add_emulated_avx512_level): the level's record, which tests/support/block_levels.h forces on
// the converters linked into a test.
#include "drivers/block_steps.h"

extern "C" __attribute__((visibility("default"))) const vuk::drivers::block_steps*
vuk_emulated_avx512_block_steps() {
  return &vuk::drivers::avx512_block_steps;
}
