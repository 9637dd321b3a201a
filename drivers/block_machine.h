// The block levels and which of them this CPU runs, apart from the levels themselves, so that
// the tests and fuzzers that force each level ask the CPU exactly as the driver does.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VUK_HAVE_BLOCK_LEVELS 1
#endif

namespace vuk::drivers {

enum class block_level : std::uint8_t { none = 0, sse2 = 1, avx2 = 2, avx512 = 3 };

// Whether this CPU runs the level. The AVX2 and AVX-512 levels also count lanes with popcnt and
// use BMI: every such CPU known has both, but a level runs only where the CPU says so. The
// AVX-512 level needs the foundation and the byte and word operations (BW), nothing later.
inline bool machine_runs(block_level l) {
#if defined(VUK_HAVE_BLOCK_LEVELS)
  __builtin_cpu_init();
  const bool bmi_popcnt = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
  switch (l) {
  case block_level::none:
  case block_level::sse2:
    return true;
  case block_level::avx2:
    return bmi_popcnt && __builtin_cpu_supports("avx2");
  case block_level::avx512:
    return bmi_popcnt && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }
  return false;
#else
  return l == block_level::none;
#endif
}

// The level the driver takes on this CPU, unless VUK_BLOCK_LEVEL names another
// (drivers/block_steps.h).
// AVX2 where the CPU runs it, even where it also runs AVX-512: the AVX-512 level is built and
// held to the character driver by the equivalence tests and the fuzzer, natively wherever the CPU
// runs it and everywhere else with its operations emulated (SIMDe, on AVX2), but it has not yet
// been timed against AVX2 on such a CPU, and the driver takes it only once it is shown no slower
// there on the dictionary corpora.
inline block_level machine_block_level() {
  if (machine_runs(block_level::avx2)) return block_level::avx2;
  return machine_runs(block_level::sse2) ? block_level::sse2 : block_level::none;
}

}  // namespace vuk::drivers
