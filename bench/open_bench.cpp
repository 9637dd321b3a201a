// What opening a conversion costs: vuk_open and vuk_close of every pair of names with the
// options vukconv uses by default, of the same pair with a small user table from memory, of the
// forms' rules alone, and of a UTF-8 side; then, beside glibc iconv in the same run, open + one
// call of 4 bytes + close, as a program that opens a conversion per string pays it. The module
// is loaded before anything is timed (it stays loaded once loaded), so the figures leave out
// loading it. Prints the time per open, and before that the time of each pair's first open in
// the process (what a tool that opens one conversion pays); asserts nothing.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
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

// Four bytes of text in the source's code set: two characters of two bytes, or one of three
// and ASCII from UTF-8.
std::string four_bytes_of(const std::string& from) {
  if (from == "EUC-JP" || from == "EUC-JP-MS") return "\xA4\xA2\xA4\xA4";
  if (from == "UTF-8") return "\xE3\x81\x82\x41";
  return "\x82\xA0\x82\xA2";
}

void vuk_open_call_close(benchmark::State& state, const std::string& to, const std::string& from) {
  const std::string text = four_bytes_of(from);
  for (auto _ : state) {
    vuk_conv* c = vuk_open(to.c_str(), from.c_str(), nullptr, nullptr);
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t in_left = text.size();
    std::uint8_t out[16];
    std::uint8_t* o = out;
    std::size_t out_left = sizeof out;
    if (c == nullptr || vuk_convert(c, &in, &in_left, &o, &out_left) != 0) {
      state.SkipWithError("vuk_open or vuk_convert failed");
      vuk_close(c);
      return;
    }
    benchmark::DoNotOptimize(out);
    vuk_close(c);
  }
}

void iconv_open_call_close(benchmark::State& state, const std::string& to,
                           const std::string& from) {
  std::string text = four_bytes_of(from);
  for (auto _ : state) {
    iconv_t c = iconv_open(to.c_str(), from.c_str());
    char* in = text.data();
    std::size_t in_left = text.size();
    char out[16];
    char* o = out;
    std::size_t out_left = sizeof out;
    if (c == reinterpret_cast<iconv_t>(-1) || iconv(c, &in, &in_left, &o, &out_left) != 0) {
      state.SkipWithError("iconv_open or iconv failed");
      if (c != reinterpret_cast<iconv_t>(-1)) iconv_close(c);
      return;
    }
    benchmark::DoNotOptimize(out);
    iconv_close(c);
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
  // Names that glibc's iconv has too, each beside it.
  const std::pair<std::string, std::string> peers[] = {
      {"SHIFT_JIS", "EUC-JP"}, {"CP932", "EUC-JP-MS"}, {"EUC-JP", "SHIFT_JIS"},
      {"EUC-JP-MS", "CP932"},  {"CP932", "UTF-8"},     {"UTF-8", "EUC-JP"},
  };
  for (const auto& [from, to] : peers) {
    benchmark::RegisterBenchmark(("open+call+close/vukconv/" + from + "->" + to).c_str(),
                                 vuk_open_call_close, to, from);
    benchmark::RegisterBenchmark(("open+call+close/iconv/" + from + "->" + to).c_str(),
                                 iconv_open_call_close, to, from);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The module loaded by the forms' rules of sj->uj, and no pair of names opened yet.
  vuk_options rules;
  vuk_options_init(&rules);
  rules.extended = VUK_RULES;
  vuk_conv* loads_the_module = vuk_open("uj", "sj", &rules, nullptr);
  if (loads_the_module == nullptr) {
    std::fprintf(stderr, "open_bench: cannot open sj->uj\n");
    return 1;
  }
  vuk_close(loads_the_module);
  time_first_opens();
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
