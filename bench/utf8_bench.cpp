// The UTF-8 and UTF-16 directions of the host beside glibc iconv and ICU, on the dictionaries
// Debian ships (edict, SKK-JISYO.L, mecab-ipadic's Noun.csv, all EUC-JP), made into each code set
// by glibc iconv first. Prints rates (bytes of input per second); asserts nothing.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/vukhost.h"

namespace {

using bytes = std::vector<char>;

const char* const corpus_files[] = {"/usr/share/edict/edict", "/usr/share/skk/SKK-JISYO.L",
                                    "/usr/share/mecab/dic/ipadic/Noun.csv"};

bytes glibc_convert(const bytes& in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  bytes out(in.size() * 2 + 16);
  char* ip = const_cast<char*>(in.data());
  std::size_t il = in.size();
  char* op = out.data();
  std::size_t ol = out.size();
  while (il != 0) {
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1)) break;
    ++ip;  // like iconv -c: what the target lacks is left out
    --il;
  }
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

// The three dictionaries, joined, in `code_set` (glibc's name).
const bytes& corpus(const std::string& code_set) {
  static std::map<std::string, bytes> made;
  auto it = made.find(code_set);
  if (it != made.end()) return it->second;
  bytes euc;
  for (const char* f : corpus_files) {
    std::ifstream in{f, std::ios::binary};
    if (!in) std::fprintf(stderr, "utf8_bench: %s is missing (edict, skkdic, mecab-ipadic)\n", f);
    euc.insert(euc.end(), std::istreambuf_iterator<char>{in}, {});
  }
  return made[code_set] =
             code_set == "EUC-JP" ? euc : glibc_convert(euc, code_set.c_str(), "EUC-JP");
}

// The same text in UTF-8 or UTF-16LE (`form`), as glibc reads it from `code_set`.
const bytes& corpus_unicode(const std::string& form, const std::string& code_set) {
  static std::map<std::string, bytes> made;
  const std::string key = form + " " + code_set;
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  return made[key] = glibc_convert(corpus(code_set), form.c_str(), code_set.c_str());
}

void run_vukhost(benchmark::State& state, const char* to, const char* from, const bytes& in) {
  vuk_options o;
  vuk_options_init(&o);
  vuk_conv* c = vuk_open(to, from, &o, nullptr);
  if (c == nullptr) {
    state.SkipWithError("vuk_open failed");
    return;
  }
  bytes out(in.size() * 2 + 16);
  for (auto _ : state) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
    std::size_t p_left = in.size();
    auto* q = reinterpret_cast<std::uint8_t*>(out.data());
    std::size_t q_left = out.size();
    vuk_convert(c, &p, &p_left, &q, &q_left);
    benchmark::DoNotOptimize(q);
  }
  vuk_close(c);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void run_glibc(benchmark::State& state, const char* to, const char* from, const bytes& in) {
  iconv_t cd = iconv_open(to, from);
  bytes out(in.size() * 2 + 16);
  for (auto _ : state) {
    char* ip = const_cast<char*>(in.data());
    std::size_t il = in.size();
    char* op = out.data();
    std::size_t ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    benchmark::DoNotOptimize(op);
  }
  iconv_close(cd);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void run_icu(benchmark::State& state, const char* to, const char* from, const bytes& in) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* target = ucnv_open(to, &status);
  UConverter* source = ucnv_open(from, &status);
  if (U_FAILURE(status)) {
    state.SkipWithError("ucnv_open failed");
    return;
  }
  bytes out(in.size() * 2 + 16);
  std::vector<UChar> pivot(64 * 1024);
  for (auto _ : state) {
    const char* ip = in.data();
    char* op = out.data();
    UChar* ps = pivot.data();
    UChar* pt = pivot.data();
    status = U_ZERO_ERROR;
    ucnv_convertEx(target, source, &op, op + out.size(), &ip, ip + in.size(), pivot.data(), &ps,
                   &pt, pivot.data() + pivot.size(), true, true, &status);
    benchmark::DoNotOptimize(op);
  }
  ucnv_close(source);
  ucnv_close(target);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

// The floor: the input copied as it is, in the same rounds.
void run_memcpy(benchmark::State& state, const char*, const char*, const bytes& in) {
  bytes out(in.size() * 2 + 16);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

struct code_set {
  const char* ours;
  const char* glibc;
  const char* icu;
};

const code_set code_sets[] = {
    {"SHIFT_JIS", "SHIFT_JIS", "Shift_JIS"},
    {"CP932", "CP932", "windows-31j"},
    {"EUC-JP", "EUC-JP", "EUC-JP"},
};

void register_all() {
  for (const char* form : {"UTF-8", "UTF-16LE"})
    for (const code_set& cs : code_sets) {
      const std::string name = cs.ours;
      const std::string side = std::string{form} == "UTF-8" ? "utf8" : "utf16le";
      using runner = void (*)(benchmark::State&, const char*, const char*, const bytes&);
      const struct {
        const char* tool;
        runner run;
        const char* cs_name;
        const char* unicode_name;
      } tools[] = {{"vukhost", run_vukhost, cs.ours, form},
                   {"glibc_iconv", run_glibc, cs.glibc, form},
                   {"icu", run_icu, cs.icu, form},
                   {"memcpy", run_memcpy, cs.ours, form}};
      for (const auto& t : tools) {
        benchmark::RegisterBenchmark(
            (name + "_to_" + side + "/" + t.tool).c_str(),
            [t, name](benchmark::State& s) { t.run(s, t.unicode_name, t.cs_name, corpus(name)); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "_from_" + side + "/" + t.tool).c_str(),
                                     [t, name, form](benchmark::State& s) {
                                       t.run(s, t.cs_name, t.unicode_name,
                                             corpus_unicode(form, name));
                                     })
            ->Unit(benchmark::kMillisecond);
      }
    }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
