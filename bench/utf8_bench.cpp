// The host's UTF-8 and UTF-16 directions beside glibc iconv, ICU and memcpy: SHIFT_JIS, CP932,
// EUC-JP and EUC-JP-MS to UTF-8 and UTF-16LE and from them (--unicode), on the dictionaries
// (bench/prepare_corpora.py: SKK, mecab's IPA dictionary, edict) and the generated mixes of
// vuk_bench, each in every code set. A text is first made into what glibc converts whole (to UTF-8
// and back by glibc, leaving out what it refuses), so that every contender converts all of it; the
// host's output is compared with glibc's before timing.
//
// Every contender of a text and direction runs once in each round, the order turned by one each
// round, so that a drift of the machine's speed falls on all of them alike. Each figure is the
// median MB/s (of input) over the rounds; a ratio is the median of the ratios within each round.
// Nothing here asserts a speed.
//
//   bench/prepare_corpora.py build-release/bench/corpora     # once
//   build-release/bench/vuk_utf8_bench [--rounds 5] [--texts skk,edict] [--code-sets CP932]
//                                      [--unicode UTF-16LE]
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/directions.h"
#include "bench/rounds.h"
#include "bench/texts.h"
#include "host/vukhost.h"

namespace {

using vuk::bench::median;
using vuk::bench::round_reporter;
using vuk::bench::selected;

using bytes = std::vector<std::uint8_t>;

struct code_set {
  const char* name;  // the host's and glibc's
  const char* icu;   // ICU has no EUC-JP-MS: its EUC-JP stands in
  const char* suffix;
};

constexpr code_set code_sets[] = {{"SHIFT_JIS", "Shift_JIS", "sj"},
                                  {"CP932", "windows-31j", "ms"},
                                  {"EUC-JP", "EUC-JP", "uj"},
                                  {"EUC-JP-MS", "EUC-JP", "ujms"}};

// glibc iconv over all of `in`, leaving out each byte it stops at; the count in `dropped`.
bytes glibc_convert(const bytes& in, const char* to, const char* from, std::size_t* dropped) {
  iconv_t cd = iconv_open(to, from);
  bytes out(in.size() * 2 + 16);
  char* ip = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.data()));
  std::size_t il = in.size();
  char* op = reinterpret_cast<char*>(out.data());
  std::size_t ol = out.size();
  std::size_t n = 0;
  while (il != 0) {
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1)) break;
    ++ip;
    --il;
    ++n;
  }
  iconv_close(cd);
  if (dropped != nullptr) *dropped = n;
  out.resize(out.size() - ol);
  return out;
}

class contender {
public:
  virtual ~contender() = default;
  // The whole input into out (room for twice the input); the bytes written.
  virtual std::size_t convert(const bytes& in, bytes& out) = 0;
};

class host_contender final : public contender {
public:
  host_contender(const char* to, const char* from) : c_(vuk_open(to, from, nullptr, nullptr)) {}
  ~host_contender() override { vuk_close(c_); }
  host_contender(const host_contender&) = delete;
  host_contender& operator=(const host_contender&) = delete;
  std::size_t convert(const bytes& in, bytes& out) override {
    const std::uint8_t* p = in.data();
    std::size_t p_left = in.size();
    std::uint8_t* q = out.data();
    std::size_t q_left = out.size();
    vuk_convert(c_, &p, &p_left, &q, &q_left);
    return out.size() - q_left;
  }

private:
  vuk_conv* c_;
};

class glibc_contender final : public contender {
public:
  glibc_contender(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~glibc_contender() override { iconv_close(cd_); }
  glibc_contender(const glibc_contender&) = delete;
  glibc_contender& operator=(const glibc_contender&) = delete;
  std::size_t convert(const bytes& in, bytes& out) override {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* ip = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.data()));
    std::size_t il = in.size();
    char* op = reinterpret_cast<char*>(out.data());
    std::size_t ol = out.size();
    iconv(cd_, &ip, &il, &op, &ol);
    return out.size() - ol;
  }

private:
  iconv_t cd_;
};

class icu_contender final : public contender {
public:
  icu_contender(const char* to, const char* from) {
    UErrorCode status = U_ZERO_ERROR;
    target_ = ucnv_open(to, &status);
    source_ = ucnv_open(from, &status);
  }
  ~icu_contender() override {
    ucnv_close(source_);
    ucnv_close(target_);
  }
  icu_contender(const icu_contender&) = delete;
  icu_contender& operator=(const icu_contender&) = delete;
  std::size_t convert(const bytes& in, bytes& out) override {
    const char* ip = reinterpret_cast<const char*>(in.data());
    char* op = reinterpret_cast<char*>(out.data());
    UChar* ps = pivot_;
    UChar* pt = pivot_;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(target_, source_, &op, op + out.size(), &ip, ip + in.size(), pivot_, &ps, &pt,
                   pivot_ + std::size(pivot_), true, true, &status);
    return static_cast<std::size_t>(op - reinterpret_cast<char*>(out.data()));
  }

private:
  UConverter* target_ = nullptr;
  UConverter* source_ = nullptr;
  UChar pivot_[16384];
};

// The floor: the input copied as it is.
class memcpy_contender final : public contender {
public:
  std::size_t convert(const bytes& in, bytes& out) override {
    std::memcpy(out.data(), in.data(), in.size());
    return in.size();
  }
};

constexpr const char* contender_names[] = {"vukhost", "glibc", "ICU", "memcpy"};
constexpr std::size_t contenders = std::size(contender_names);

// One text in one direction.
struct group {
  std::string text, description, direction;
  bytes input;
  std::unique_ptr<contender> by[contenders];
  std::vector<std::vector<double>> rates;  // MB/s [contender][round]
  std::size_t reported = 0;
};

// The host's figure against the faster peer (glibc or ICU) and against memcpy, round by round.
double vs_peer(const group& g) {
  std::vector<double> q;
  for (std::size_t r = 0; r < g.rates[0].size(); ++r)
    q.push_back(g.rates[0][r] / std::max(g.rates[1][r], g.rates[2][r]));
  return median(q);
}

double vs_memcpy(const group& g) {
  std::vector<double> q;
  for (std::size_t r = 0; r < g.rates[0].size(); ++r) q.push_back(g.rates[0][r] / g.rates[3][r]);
  return median(q);
}

void print_group(const group& g) {
  std::printf("%-22s %-8s %8.2f MB:", g.direction.c_str(), g.text.c_str(),
              static_cast<double>(g.input.size()) / 1e6);
  for (std::size_t c = 0; c < contenders; ++c)
    std::printf(" %s %.0f", contender_names[c], median(g.rates[c]));
  std::printf(" MB/s; %.2fx the fastest peer, %.3f of memcpy\n", vs_peer(g), vs_memcpy(g));
  std::fflush(stdout);
}

// The input in the code set of `suffix` of a text of vuk_bench.
const bytes* input_in(const vuk::bench::text& t, const char* suffix) {
  const auto& all = vuk::bench::directions();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (std::strcmp(all[i].source_suffix, suffix) == 0) return &t.input[i];
  return nullptr;
}

int run(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string corpora = VUK_CORPORA_DIR;
  unsigned rounds = 5;
  double min_time = 0.05;
  std::size_t mix_bytes = 2 << 20;
  std::uint64_t seed = 20261224;
  std::vector<std::string> texts_wanted, sets_wanted;
  std::vector<std::string> forms{"UTF-8"};
  CLI::App app{"The UTF-8 directions against their peers, in interleaved rounds", "vuk_utf8_bench"};
  app.add_option("--corpora", corpora, "Directory written by bench/prepare_corpora.py");
  app.add_option("--rounds", rounds, "Rounds of every contender")->check(CLI::Range(1, 100));
  app.add_option("--min-time", min_time, "Seconds of one contender in one round");
  app.add_option("--mix-bytes", mix_bytes, "Size of each generated mix and the most of a corpus");
  app.add_option("--seed", seed, "Seed of the generated mixes");
  app.add_option("--texts", texts_wanted, "Only these texts (skk, ipadic, edict, gen-...)")
      ->delimiter(',');
  app.add_option("--code-sets", sets_wanted, "Only these code sets (SHIFT_JIS, CP932, ...)")
      ->delimiter(',');
  app.add_option("--unicode", forms, "The Unicode sides (UTF-8, the default; UTF-16LE, UTF-16BE)")
      ->delimiter(',');
  CLI11_PARSE(app, argc, argv);

  const std::vector<vuk::bench::text> texts = vuk::bench::load_texts(corpora, mix_bytes, seed);
  std::vector<std::unique_ptr<group>> groups;
  bool all_same = true;
  for (const vuk::bench::text& t : texts) {
    if (!selected(texts_wanted, t.name)) continue;
    for (const code_set& cs : code_sets) {
      if (!selected(sets_wanted, cs.name)) continue;
      std::size_t dropped = 0, dropped_back = 0;
      const bytes utf8 = glibc_convert(*input_in(t, cs.suffix), "UTF-8", cs.name, &dropped);
      const bytes legacy = glibc_convert(utf8, cs.name, "UTF-8", &dropped_back);
      if (dropped + dropped_back != 0)
        std::printf("%s %s: %zu bytes left out that glibc refuses\n", t.name.c_str(), cs.name,
                    dropped + dropped_back);
      for (const std::string& form : forms)
        for (const bool to_utf8 : {true, false}) {
          auto g = std::make_unique<group>();
          g->text = t.name;
          g->description = t.description;
          const char* unicode = form.c_str();
          const char* to = to_utf8 ? unicode : cs.name;
          const char* from = to_utf8 ? cs.name : unicode;
          g->direction = std::string{from} + "->" + to;
          g->input = to_utf8 ? legacy : glibc_convert(legacy, unicode, cs.name, nullptr);
          g->by[0] = std::make_unique<host_contender>(to, from);
          g->by[1] = std::make_unique<glibc_contender>(to, from);
          g->by[2] = std::make_unique<icu_contender>(to_utf8 ? unicode : cs.icu,
                                                     to_utf8 ? cs.icu : unicode);
          g->by[3] = std::make_unique<memcpy_contender>();
          g->rates.assign(contenders, std::vector<double>(rounds, NAN));
          bytes mine(2 * g->input.size() + 16), theirs(2 * g->input.size() + 16);
          mine.resize(g->by[0]->convert(g->input, mine));
          theirs.resize(g->by[1]->convert(g->input, theirs));
          if (mine != theirs) {
            std::printf("*** %s %s: the host's output differs from glibc's ***\n",
                        g->direction.c_str(), t.name.c_str());
            all_same = false;
          }
          groups.push_back(std::move(g));
        }
    }
  }
  std::printf("outputs compared with glibc's: %s\n\n", all_same ? "identical" : "DIFFERENT");

  bytes out;
  for (const auto& g : groups) out.resize(std::max(out.size(), 2 * g->input.size() + 16));
  std::map<std::string, round_reporter<group>::cell> cells;
  for (auto& g : groups)
    for (unsigned r = 0; r < rounds; ++r)
      for (std::size_t k = 0; k < contenders; ++k) {
        const std::size_t c = (k + r) % contenders;
        const std::string name =
            g->direction + " " + g->text + "/" + contender_names[c] + "/round:" + std::to_string(r);
        cells[name] = {g.get(), c, r};
        contender* who = g->by[c].get();
        const bytes* input = &g->input;
        benchmark::RegisterBenchmark(name.c_str(),
                                     [who, input, &out](benchmark::State& state) {
                                       for (auto _ : state) {
                                         benchmark::DoNotOptimize(who->convert(*input, out));
                                         benchmark::ClobberMemory();
                                       }
                                     })
            ->MinTime(min_time)
            ->MinWarmUpTime(min_time / 5)
            ->UseRealTime();
      }
  round_reporter<group> reporter(
      std::move(cells), [](const group& g) { return g.input.size(); }, print_group);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n| direction | text | vukhost | glibc | ICU | memcpy | ÷ fastest peer | of memcpy "
              "|\n|---|---|---:|---:|---:|---:|---:|---:|\n");
  for (const auto& g : groups)
    std::printf("| %s | %s | %.0f | %.0f | %.0f | %.0f | %.2f× | %.3f |\n", g->direction.c_str(),
                g->text.c_str(), median(g->rates[0]), median(g->rates[1]), median(g->rates[2]),
                median(g->rates[3]), vs_peer(*g), vs_memcpy(*g));
  return all_same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
