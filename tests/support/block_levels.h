// The block levels a test runs on the converters linked into it (vukmod_parts, or the fuzz
// build's copy): each level this CPU runs, and the AVX-512 level with its operations emulated
// (SIMDe) where the build names its library (VUK_EMULATED_AVX512_LEVEL) and the CPU runs AVX2.
//
//   machine_levels()             the levels, none first (the character driver alone)
//   converter_at(level, name)    the export `name` at that level: each call takes the level's
//                                steps (force_block_steps, drivers/block_steps.h), sets blocks
//                                up however short the call (force_unblocked_call), and then puts
//                                back the process's own, so that a test can compare levels call
//                                by call while every other call keeps the process's choice
//   emulated_level_error()       why the emulated level's library did not load ("" when it did)
//
// Shared by the equivalence tests (tests/drivers/) and fuzz/fuzz_converters.cpp.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "drivers/block_machine.h"
#include "drivers/block_steps.h"
#include "frame/conv_desc.h"

#define VUK_CONVERTER(name, ordinal)                                                               \
  extern "C" std::uint64_t name(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft, \
                                std::uint8_t** outbuf, std::uint32_t* outbytesleft);
#include "vuk_exports.inc"
#undef VUK_CONVERTER

namespace vuk::test {

struct test_level {
  std::string name;  // none, sse2, avx2, avx512 or avx512_emulated
  const drivers::block_steps* steps;
  std::size_t slot;  // which of the converters of each level are this level's
};

namespace level_detail {

// Enough for every level and the emulated one.
inline constexpr std::size_t slots = 6;
inline const drivers::block_steps* slot_steps[slots] = {};

template <std::size_t slot, vuk_converter f>
std::uint64_t at_slot(conv_desc* d, std::uint8_t** in, std::uint32_t* in_left, std::uint8_t** out,
                      std::uint32_t* out_left) {
  const drivers::block_steps* chosen = drivers::force_block_steps(slot_steps[slot]);
  const std::uint32_t unblocked = drivers::force_unblocked_call(0);
  const std::uint64_t r = f(d, in, in_left, out, out_left);
  drivers::force_unblocked_call(unblocked);
  drivers::force_block_steps(chosen);
  return r;
}

struct named_converter {
  const char* name;
  vuk_converter f;
};

template <std::size_t slot>
inline constexpr named_converter slot_converters[] = {
#define VUK_CONVERTER(name, ordinal) {#name, &at_slot<slot, &name>},
#include "vuk_exports.inc"
#undef VUK_CONVERTER
};

template <std::size_t... s>
vuk_converter find(std::size_t slot, const char* name, std::index_sequence<s...>) {
  vuk_converter f = nullptr;
  const auto look = [&](const auto& converters) {
    for (const named_converter& c : converters)
      if (std::strcmp(c.name, name) == 0) f = c.f;
  };
  ((slot == s ? look(slot_converters<s>) : void()), ...);
  return f;
}

inline std::string& emulated_error() {
  static std::string error;
  return error;
}

// The emulated level's record, from its library; null where the build names none.
inline const drivers::block_steps* emulated_avx512_steps() {
#if defined(VUK_EMULATED_AVX512_LEVEL)
  void* h = dlopen(VUK_EMULATED_AVX512_LEVEL, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    emulated_error() = std::string("dlopen " VUK_EMULATED_AVX512_LEVEL ": ") + dlerror();
    return nullptr;
  }
  using steps_fn = const drivers::block_steps* (*)();
  auto* f = reinterpret_cast<steps_fn>(dlsym(h, "vuk_emulated_avx512_block_steps"));
  if (f == nullptr) {
    emulated_error() = VUK_EMULATED_AVX512_LEVEL " has no vuk_emulated_avx512_block_steps";
    return nullptr;
  }
  return f();
#else
  return nullptr;
#endif
}

}  // namespace level_detail

inline const std::vector<test_level>& machine_levels() {
  static const std::vector<test_level> levels = [] {
    using drivers::block_level;
    std::vector<test_level> v;
    const auto add = [&](const char* name, const drivers::block_steps* steps) {
      if (steps == nullptr) return;
      level_detail::slot_steps[v.size()] = steps;
      v.push_back({name, steps, v.size()});
    };
    add("none", &drivers::none_block_steps);
#if defined(VUK_HAVE_BLOCK_LEVELS)
    for (const char* name : {"sse2", "avx2", "avx512"}) add(name, drivers::block_steps_named(name));
    if (drivers::machine_runs(block_level::avx2))
      add("avx512_emulated", level_detail::emulated_avx512_steps());
#endif
    return v;
  }();
  return levels;
}

inline vuk_converter converter_at(const test_level& level, const std::string& name) {
  return level_detail::find(level.slot, name.c_str(),
                            std::make_index_sequence<level_detail::slots>());
}

inline const std::string& emulated_level_error() {
  machine_levels();
  return level_detail::emulated_error();
}

}  // namespace vuk::test
