// The cost of one short call: one character (an ASCII byte, or a double-byte character of the
// source family) converted by the basic converter and by the tool's default path (the extended
// converter with the pair's default table and the strict policy), called two ways: the
// module's exported function with the descriptor the host built for it, and vuk_convert. An
// empty call shows the floor of each. Prints nanoseconds per call; never asserts them.
//
//   vuk_call_cost [--benchmark_* flags]
//   vuk_call_cost --instructions CASE CALLS   one case, CALLS times, for callgrind
//                                             (bench/call_cost_instructions.sh)
//   vuk_call_cost --list                      the names of the cases
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/directions.h"
#include "frame/conv_desc.h"
#include "host/direct_call.h"
#include "host/vukhost.h"

namespace {

using vuk::bench::direction;

enum class route { module, host };

struct call_case {
  std::string name;  // "sj->uj/default/double/module"
  route through;
  vuk_conv* conv;
  std::vector<std::uint8_t> input;
};

// What each direction's source offers: one ASCII byte and hiragana A.
std::vector<std::pair<const char*, std::vector<std::uint8_t>>> inputs_of(const direction& d) {
  return {{"empty", {}},
          {"ascii", {0x41}},
          {"double", d.euc_source ? std::vector<std::uint8_t>{0xA4, 0xA2}
                                  : std::vector<std::uint8_t>{0x82, 0xA0}}};
}

// Room for any one character's output, and some.
constexpr std::size_t room = 16;

// A call through the module's export, on a copy of the host's descriptor (as a program that
// fills the descriptor itself would hold its own).
struct module_call {
  vuk_converter convert;
  conv_desc desc;
  std::vector<std::uint8_t> in;
  std::uint8_t out[room];

  std::uint64_t once() {
    std::uint8_t* p = in.data();
    std::uint32_t p_left = static_cast<std::uint32_t>(in.size());
    std::uint8_t* q = out;
    std::uint32_t q_left = room;
    return convert(&desc, &p, &p_left, &q, &q_left);
  }
};

struct host_call {
  vuk_conv* conv;
  std::vector<std::uint8_t> in;
  std::uint8_t out[room];

  std::size_t once() {
    const std::uint8_t* p = in.data();
    std::size_t p_left = in.size();
    std::uint8_t* q = out;
    std::size_t q_left = room;
    return vuk_convert(conv, &p, &p_left, &q, &q_left);
  }
};

module_call module_call_of(const call_case& c) {
  const vuk::host::direct_call call = vuk::host::direct_call_of(c.conv);
  return {call.convert, *call.desc, c.input, {}};
}

// Kept out of line so that callgrind counts exactly these calls.
__attribute__((noinline)) std::uint64_t measured_calls(const call_case& c, long calls) {
  std::uint64_t sum = 0;
  if (c.through == route::module) {
    module_call m = module_call_of(c);
    for (long i = 0; i < calls; ++i) sum += m.once();
  } else {
    host_call h{c.conv, c.input, {}};
    for (long i = 0; i < calls; ++i) sum += h.once();
  }
  return sum;
}

void time_calls(benchmark::State& state, const call_case& c) {
  if (c.through == route::module) {
    module_call m = module_call_of(c);
    if (m.once() == VUK_CONV_FAILED) state.SkipWithError("the call fails");
    for (auto _ : state) benchmark::DoNotOptimize(m.once());
  } else {
    host_call h{c.conv, c.input, {}};
    if (h.once() == static_cast<std::size_t>(-1)) state.SkipWithError("the call fails");
    for (auto _ : state) benchmark::DoNotOptimize(h.once());
  }
}

std::vector<call_case> all_cases() {
  std::vector<call_case> cases;
  for (const direction& d : vuk::bench::directions()) {
    for (const bool tool_default : {false, true}) {
      vuk_conv* conv = vuk::bench::open_module(d, tool_default);
      if (conv == nullptr) {
        std::fprintf(stderr, "vuk_call_cost: cannot open %s\n", d.label);
        std::exit(2);
      }
      for (const auto& [what, bytes] : inputs_of(d))
        for (const route r : {route::module, route::host})
          cases.push_back({std::string{d.label} + (tool_default ? "/default/" : "/basic/") + what +
                               (r == route::module ? "/module" : "/vuk_convert"),
                           r, conv, bytes});
    }
  }
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef VUK_BENCH_MODULE_PATH
  vuk::bench::set_module_path(VUK_BENCH_MODULE_PATH);
#endif
  const std::vector<call_case> cases = all_cases();
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const call_case& c : cases) std::printf("%s\n", c.name.c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--instructions") == 0) {
    for (const call_case& c : cases)
      if (c.name == argv[2]) {
        const long calls = std::strtol(argv[3], nullptr, 10);
        std::printf("%llu\n", static_cast<unsigned long long>(measured_calls(c, calls)));
        return 0;
      }
    std::fprintf(stderr, "vuk_call_cost: no case %s (--list names them)\n", argv[2]);
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  for (const call_case& c : cases)
    benchmark::RegisterBenchmark(c.name.c_str(),
                                 [&c](benchmark::State& state) { time_calls(state, c); });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
