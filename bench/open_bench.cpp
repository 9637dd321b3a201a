// What opening a conversion costs: vuk_open and vuk_close of every pair of names with the
// options vukconv uses by default, of the same pair with a small user table from memory, of the
// forms' rules alone, and of a UTF-8 side. One conversion stays open throughout, so that the
// module stays loaded, as in a program that opens many: the figures leave out loading it. Prints
// the time per open, and before that the time of each pair's first open in the process (what a
// tool that opens one conversion pays); asserts nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/vukhost.h"

namespace {

void open_and_close(benchmark::State& state, const std::string& to, const std::string& from,
                    const vuk_options& options) {
  for (auto _ : state) {
    vuk_error error;
    vuk_conv* c = vuk_open(to.c_str(), from.c_str(), &options, &error);
    if (c == nullptr) {
      state.SkipWithError(error.message);
      return;
    }
    benchmark::DoNotOptimize(c);
    vuk_close(c);
  }
}

// One entry over a character that every source family has: A becomes a.
constexpr char small_table[] = "41 -> 61\n";

// The first open of every pair of names in this process, timed once each.
void time_first_opens() {
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
    for (std::size_t j = 0; vuk_code_set_name(j) != nullptr; ++j) {
      const char* from = vuk_code_set_name(i);
      const char* to = vuk_code_set_name(j);
      if (!vuk_pair_exists(to, from)) continue;
      const auto start = std::chrono::steady_clock::now();
      vuk_conv* c = vuk_open(to, from, nullptr, nullptr);
      const auto took = std::chrono::steady_clock::now() - start;
      vuk_close(c);
      std::printf("first open %s->%s: %.1f us\n", from, to,
                  std::chrono::duration<double, std::micro>(took).count());
    }
}

void register_all() {
  vuk_options named;
  vuk_options_init(&named);
  vuk_options rules = named;
  rules.extended = VUK_RULES;
  vuk_options with_table = named;
  with_table.user_table_text = small_table;
  with_table.user_table_size = sizeof small_table - 1;
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
    for (std::size_t j = 0; vuk_code_set_name(j) != nullptr; ++j) {
      const std::string from = vuk_code_set_name(i), to = vuk_code_set_name(j);
      if (!vuk_pair_exists(to.c_str(), from.c_str())) continue;
      const std::string pair = from + "->" + to;
      benchmark::RegisterBenchmark(("open/named/" + pair).c_str(), open_and_close, to, from, named);
      benchmark::RegisterBenchmark(("open/named+table/" + pair).c_str(), open_and_close, to, from,
                                   with_table);
      benchmark::RegisterBenchmark(("open/rules/" + pair).c_str(), open_and_close, to, from, rules);
    }
  benchmark::RegisterBenchmark("open/utf8/CP932->UTF-8", open_and_close, std::string{"UTF-8"},
                               std::string{"CP932"}, named);
}

}  // namespace

int main(int argc, char** argv) {
  // The forms' rules of sj->uj: the module loaded, and no pair of names opened yet.
  vuk_options rules;
  vuk_options_init(&rules);
  rules.extended = VUK_RULES;
  vuk_conv* keeps_the_module_loaded = vuk_open("uj", "sj", &rules, nullptr);
  if (keeps_the_module_loaded == nullptr) {
    std::fprintf(stderr, "open_bench: cannot open sj->uj\n");
    return 1;
  }
  time_first_opens();
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vuk_close(keeps_the_module_loaded);
  return 0;
}
