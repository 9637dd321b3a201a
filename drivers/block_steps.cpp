// The process's block level: asked of the CPU (and of VUK_BLOCK_LEVEL) once, at the first call
// that could run a block, and kept in one pointer that every later call reads.
#include "drivers/block_steps.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vuk::drivers {

namespace {

// Level none's steps, never called by the driver (a call at level none never tries a block):
// should one be, it converts nothing, and the character driver goes on.
block_run no_blocks(const block_sets&, const kana_sets&, const std::uint8_t*, std::uint32_t,
                    std::uint8_t*, std::uint32_t) {
  return {0, 0, false};
}

// Null until the first choice. Every thread that finds it null makes the same choice, so a race
// stores one value twice.
std::atomic<const block_steps*> chosen{nullptr};

const block_steps& steps_of(block_level l) {
#if defined(VUK_HAVE_BLOCK_LEVELS)
  switch (l) {
  case block_level::sse2:
    return sse2_block_steps;
  case block_level::avx2:
    return avx2_block_steps;
  case block_level::avx512:
    return avx512_block_steps;
  case block_level::none:
    break;
  }
#else
  (void)l;
#endif
  return none_block_steps;
}

const block_steps& choose() {
  if (const char* forced = std::getenv("VUK_BLOCK_LEVEL"))
    if (const block_steps* s = block_steps_named(forced)) return *s;
  return steps_of(machine_block_level());
}

}  // namespace

constinit const block_steps none_block_steps{block_level::none,
                                             UINT32_MAX,
                                             {{no_blocks, no_blocks}, {no_blocks, no_blocks}},
                                             {no_blocks, no_blocks}};

const block_steps* block_steps_named(const char* name) {
  constexpr struct {
    const char* name;
    block_level level;
  } levels[] = {{"none", block_level::none},
                {"sse2", block_level::sse2},
                {"avx2", block_level::avx2},
                {"avx512", block_level::avx512}};
  for (const auto& l : levels)
    if (std::strcmp(name, l.name) == 0 && machine_runs(l.level)) return &steps_of(l.level);
  return nullptr;
}

const block_steps& chosen_block_steps() {
  const block_steps* s = chosen.load(std::memory_order_acquire);
  if (s == nullptr) {
    s = &choose();
    chosen.store(s, std::memory_order_release);
  }
  return *s;
}

const block_steps* force_block_steps(const block_steps* steps) {
  return chosen.exchange(steps, std::memory_order_acq_rel);
}

namespace detail {
constinit std::atomic<std::uint32_t> forced_unblocked_call{own_unblocked_calls};
}

std::uint32_t force_unblocked_call(std::uint32_t bytes) {
  return detail::forced_unblocked_call.exchange(bytes, std::memory_order_relaxed);
}

}  // namespace vuk::drivers
