// Throughput of the module's converters against glibc iconv and ICU on the same text, in one run.
// Prints bytes per second of input; nothing here asserts a figure.
//
//   build/bench/vuk_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "frame/conv_desc.h"

extern "C" std::uint64_t vukbsjuj(conv_desc*, std::uint8_t**, std::uint32_t*, std::uint8_t**,
                                  std::uint32_t*);
extern "C" std::uint64_t vukbujsj(conv_desc*, std::uint8_t**, std::uint32_t*, std::uint8_t**,
                                  std::uint32_t*);
extern "C" std::uint64_t vukesjuj(conv_desc*, std::uint8_t**, std::uint32_t*, std::uint8_t**,
                                  std::uint32_t*);

namespace {

constexpr std::size_t text_size = 8u << 20;

// The double-byte characters that glibc's SHIFT_JIS and EUC-JP both hold, so that every
// converter measured converts the whole text.
std::vector<std::uint16_t> common_double_bytes() {
  std::vector<std::uint16_t> codes;
  iconv_t cd = iconv_open("EUC-JP", "SHIFT_JIS");
  for (unsigned lead = 0x81; lead <= 0xEF; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (lead > 0x9F && lead < 0xE0) break;
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char out[8];
      char* ip = in;
      char* op = out;
      std::size_t il = 2;
      std::size_t ol = sizeof out;
      if (trail != 0x7F && cd != reinterpret_cast<iconv_t>(-1) &&
          iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && op - out == 2)
        codes.push_back(static_cast<std::uint16_t>(lead << 8 | trail));
    }
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return codes;
}

// Mostly kanji and kana with ASCII runs and some half-width kana, like ordinary Japanese text.
std::vector<std::uint8_t> make_sjis_text() {
  const std::vector<std::uint16_t> codes = common_double_bytes();
  std::vector<std::uint8_t> text;
  text.reserve(text_size + 64);
  std::uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  while (text.size() < text_size) {
    const unsigned pick = next() % 100;
    if (pick < 20) {
      for (unsigned i = 0, n = 1 + next() % 12; i < n; ++i)
        text.push_back(static_cast<std::uint8_t>(0x20 + next() % 0x5F));
      text.push_back('\n');
    } else if (pick < 23) {
      text.push_back(static_cast<std::uint8_t>(0xA1 + next() % 0x3F));
    } else if (!codes.empty()) {
      const std::uint16_t code = codes[(next() << 15 | next()) % codes.size()];
      text.push_back(static_cast<std::uint8_t>(code >> 8));
      text.push_back(static_cast<std::uint8_t>(code & 0xFF));
    }
  }
  return text;
}

// The project's sample text (prose with kanji, kana, half-width kana and ASCII lines), repeated.
const std::vector<std::uint8_t>& sample_sjis_text() {
  static const std::vector<std::uint8_t> text = [] {
    std::ifstream file(VUK_SOURCE_DIR "/data/samples/sample.sj", std::ios::binary);
    const std::vector<std::uint8_t> one{std::istreambuf_iterator<char>(file), {}};
    std::vector<std::uint8_t> many;
    while (!one.empty() && many.size() < text_size) many.insert(many.end(), one.begin(), one.end());
    return many;
  }();
  return text;
}

const std::vector<std::uint8_t>& sjis_text() {
  static const std::vector<std::uint8_t> text = make_sjis_text();
  return text;
}

struct descriptor {
  std::uint16_t sjis_class[256]{};
  std::uint16_t euc_class[256]{};
  std::uint8_t sb[256]{};
  cs_attr attr{0xF0, 0xF9};
  cs_info cs{nullptr, &attr, 0, 0};
  udc_map udc{0, 0x18, 0};
  conv_option option{};
  conv_desc desc{};

  explicit descriptor(bool euc_source) {
    for (unsigned b = 0; b < 256; ++b) {
      sb[b] = static_cast<std::uint8_t>(b);
      sjis_class[b] = b < 0x80                                               ? BC_SINGLE
                      : (b >= 0xA1 && b <= 0xDF)                             ? BC_KANA
                      : (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC) ? BC_DOUBLE
                                                                             : BC_INVALID;
      euc_class[b] = b < 0x80                   ? BC_SINGLE
                     : b == 0x8E                ? BC_KANA
                     : b == 0x8F                ? BC_TRIPLE
                     : (b >= 0xA1 && b <= 0xFE) ? BC_DOUBLE
                                                : BC_INVALID;
    }
    option.subst_policy = SP_SUB_CHAR;
    desc.option = &option;
    desc.sb_table = sb;
    desc.src_class = euc_source ? euc_class : sjis_class;
    desc.dst_class = sjis_class;
    desc.subst_char = '?';
    desc.udc = &udc;
    desc.cs = &cs;
    if (euc_source) attr = {0xF5, 0xFE};
  }
};

std::vector<std::uint8_t> module_convert(vuk_converter f, bool euc_source,
                                         const std::vector<std::uint8_t>& in) {
  descriptor d(euc_source);
  std::vector<std::uint8_t> out(in.size() * 2);
  auto* ip = const_cast<std::uint8_t*>(in.data());
  auto* op = out.data();
  auto il = static_cast<std::uint32_t>(in.size());
  auto ol = static_cast<std::uint32_t>(out.size());
  f(&d.desc, &ip, &il, &op, &ol);
  out.resize(static_cast<std::size_t>(op - out.data()));
  return out;
}

const std::vector<std::uint8_t>& sample_euc_text() {
  static const std::vector<std::uint8_t> text = module_convert(vukbsjuj, false, sample_sjis_text());
  return text;
}

const std::vector<std::uint8_t>& euc_text() {
  static const std::vector<std::uint8_t> text = module_convert(vukbsjuj, false, sjis_text());
  return text;
}

void run_module(benchmark::State& state, vuk_converter f, bool euc_source,
                const std::vector<std::uint8_t>& in) {
  descriptor d(euc_source);
  std::vector<std::uint8_t> out(in.size() * 2);
  for (auto _ : state) {
    auto* ip = const_cast<std::uint8_t*>(in.data());
    auto* op = out.data();
    auto il = static_cast<std::uint32_t>(in.size());
    auto ol = static_cast<std::uint32_t>(out.size());
    benchmark::DoNotOptimize(f(&d.desc, &ip, &il, &op, &ol));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void run_iconv(benchmark::State& state, const char* to, const char* from,
               const std::vector<std::uint8_t>& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv lacks this conversion");
    return;
  }
  std::vector<char> out(in.size() * 2);
  for (auto _ : state) {
    char* ip = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.data()));
    char* op = out.data();
    std::size_t il = in.size();
    std::size_t ol = out.size();
    benchmark::DoNotOptimize(iconv(cd, &ip, &il, &op, &ol));
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void run_icu(benchmark::State& state, const char* to, const char* from,
             const std::vector<std::uint8_t>& in) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* target = ucnv_open(to, &status);
  UConverter* source = ucnv_open(from, &status);
  if (U_FAILURE(status)) {
    state.SkipWithError("ICU lacks this conversion");
    return;
  }
  std::vector<char> out(in.size() * 2);
  std::vector<UChar> pivot(4096);
  for (auto _ : state) {
    const char* ip = reinterpret_cast<const char*>(in.data());
    char* op = out.data();
    UChar* pivot_source = pivot.data();
    UChar* pivot_target = pivot.data();
    status = U_ZERO_ERROR;
    ucnv_convertEx(target, source, &op, op + out.size(), &ip, ip + in.size(), pivot.data(),
                   &pivot_source, &pivot_target, pivot.data() + pivot.size(), true, true, &status);
    benchmark::DoNotOptimize(op);
  }
  ucnv_close(source);
  ucnv_close(target);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void sj_to_uj_module_basic(benchmark::State& s) { run_module(s, vukbsjuj, false, sjis_text()); }
void sj_to_uj_module_extended(benchmark::State& s) { run_module(s, vukesjuj, false, sjis_text()); }
void sj_to_uj_glibc_iconv(benchmark::State& s) { run_iconv(s, "EUC-JP", "SHIFT_JIS", sjis_text()); }
void sj_to_uj_icu(benchmark::State& s) { run_icu(s, "EUC-JP", "Shift_JIS", sjis_text()); }
void sample_sj_to_uj_module_basic(benchmark::State& s) {
  run_module(s, vukbsjuj, false, sample_sjis_text());
}
void sample_sj_to_uj_glibc_iconv(benchmark::State& s) {
  run_iconv(s, "EUC-JP", "SHIFT_JIS", sample_sjis_text());
}
void sample_sj_to_uj_icu(benchmark::State& s) {
  run_icu(s, "EUC-JP", "Shift_JIS", sample_sjis_text());
}
void sample_uj_to_sj_module_basic(benchmark::State& s) {
  run_module(s, vukbujsj, true, sample_euc_text());
}
void sample_uj_to_sj_glibc_iconv(benchmark::State& s) {
  run_iconv(s, "SHIFT_JIS", "EUC-JP", sample_euc_text());
}
void sample_uj_to_sj_icu(benchmark::State& s) {
  run_icu(s, "Shift_JIS", "EUC-JP", sample_euc_text());
}
void uj_to_sj_module_basic(benchmark::State& s) { run_module(s, vukbujsj, true, euc_text()); }
void uj_to_sj_glibc_iconv(benchmark::State& s) { run_iconv(s, "SHIFT_JIS", "EUC-JP", euc_text()); }
void uj_to_sj_icu(benchmark::State& s) { run_icu(s, "Shift_JIS", "EUC-JP", euc_text()); }

}  // namespace

BENCHMARK(sj_to_uj_module_basic)->Unit(benchmark::kMillisecond);
BENCHMARK(sj_to_uj_module_extended)->Unit(benchmark::kMillisecond);
BENCHMARK(sj_to_uj_glibc_iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(sj_to_uj_icu)->Unit(benchmark::kMillisecond);
BENCHMARK(sample_sj_to_uj_module_basic)->Unit(benchmark::kMillisecond);
BENCHMARK(sample_sj_to_uj_glibc_iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(sample_sj_to_uj_icu)->Unit(benchmark::kMillisecond);
BENCHMARK(sample_uj_to_sj_module_basic)->Unit(benchmark::kMillisecond);
BENCHMARK(sample_uj_to_sj_glibc_iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(sample_uj_to_sj_icu)->Unit(benchmark::kMillisecond);
BENCHMARK(uj_to_sj_module_basic)->Unit(benchmark::kMillisecond);
BENCHMARK(uj_to_sj_glibc_iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(uj_to_sj_icu)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
