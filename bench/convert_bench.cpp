// Throughput of the module against glibc iconv, ICU, memcpy and a one-table-read-per-byte loop,
// on real dictionary text and generated mixes, in every direction that glibc also converts.
//
// Every contender of a text and direction runs once in each round, the rounds one after another
// and the order turned by one each round, so that a drift of the machine's speed falls on all of
// them alike. Each contender's figure is its median MB/s over the rounds; a ratio is the median
// of the ratios within each round (paired). Before timing, the module's output is compared with
// glibc's for each text that glibc converts whole; a difference is reported and makes the exit
// status 1. Nothing here asserts a speed.
//
//   bench/prepare_corpora.py                       # once: the corpora, converted by glibc
//   build-release/bench/vuk_bench [--rounds 7] [--csv FILE] [--texts skk,edict] [--directions ...]
#include <benchmark/benchmark.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/contenders.h"
#include "bench/directions.h"
#include "bench/rounds.h"
#include "bench/texts.h"

namespace vuk::bench {
namespace {

// Same order as the enumerators of contender_id, with contender_count entries. run() opens the
// contenders in this order, while other functions reach them by casting an id to an index, so a
// new contender must be added to the enum, the count and this list at the same position.
constexpr contender_id all_contenders[] = {contender_id::module_basic, contender_id::module_default,
                                           contender_id::glibc,        contender_id::icu,
                                           contender_id::table_loop,   contender_id::memcpy};

// Defaults for the command line; run() binds each field to an option. min_time is in seconds and
// covers one contender in one round, so a full run takes at least about groups × contenders ×
// rounds × min_time. mix_bytes is 2 << 20 = 2097152 bytes.
struct settings {
  std::string corpora = VUK_CORPORA_DIR;
  std::string csv = "vuk_bench.csv";
  unsigned rounds = 7;
  double min_time = 0.05;
  std::size_t mix_bytes = 2 << 20;
  std::uint64_t seed = 20261224;
  std::vector<std::string> texts, directions;
};

// One text in one direction: the contenders opened for it and their rates by round.
struct group {
  // These three pointers own nothing. They refer to the texts loaded in run() and to the list
  // behind directions(), both of which must stay in place as long as the group is used.
  // print_matrix() also compares the first two by address to find a group.
  const text* source;
  const direction* dir;
  const std::vector<std::uint8_t>* input;
  std::vector<std::unique_ptr<contender>> contenders;  // by contender_id; null when lacking
  std::vector<std::vector<double>> rates;              // MB/s [contender][round], NaN: none
  std::size_t reported = 0;
};

// Takes the best peer afresh in each round, so the winner may change: with glibc at 400 and 300
// MB/s and ICU at 350 and 360, the result is 400 and 360. A round in which no peer has a rate
// stays NaN.
std::vector<double> fastest_peer_by_round(const group& g) {
  std::vector<double> best(g.rates[0].size(), NAN);
  for (contender_id id : all_contenders)
    if (is_peer(id))
      for (std::size_t r = 0; r < best.size(); ++r) {
        const double x = g.rates[static_cast<std::size_t>(id)][r];
        // The NaN test on best[r] must come first: any comparison with NaN is false, so x >
        // best[r] alone would never replace the initial value.
        if (!std::isnan(x) && (std::isnan(best[r]) || x > best[r])) best[r] = x;
      }
  return best;
}

// The vs_ fields are ratios of speeds, above 1 where the contender is the faster. The fields share
// the type double so that print_matrix() can select one through a pointer to member.
struct summary {
  double mb_s, low, high, vs_peer, vs_table, vs_memcpy;
};

summary summarize(const group& g, contender_id id) {
  const auto& mine = g.rates[static_cast<std::size_t>(id)];
  const auto& table = g.rates[static_cast<std::size_t>(contender_id::table_loop)];
  const auto& copy = g.rates[static_cast<std::size_t>(contender_id::memcpy)];
  double low = NAN, high = NAN;
  for (double x : mine)
    if (!std::isnan(x)) {
      // The first real rate seeds both bounds. They start as NaN, not 0, so a contender without
      // any rate shows no false minimum or maximum.
      low = std::isnan(low) ? x : std::min(low, x);
      high = std::isnan(high) ? x : std::max(high, x);
    }
  // Ratios are paired by round, not taken between medians: 300 against 150 MB/s in one round and
  // 200 against 100 in a slower one both give 2. For glibc and ICU themselves the peer ratio
  // cannot exceed 1, since each is among the candidates for fastest.
  return {median(mine),
          low,
          high,
          paired_ratio(mine, fastest_peer_by_round(g)),
          paired_ratio(mine, table),
          paired_ratio(mine, copy)};
}

std::string label(const group& g) { return std::string(g.dir->label) + " " + g.source->name; }

void print_group(const group& g) {
  std::printf("\n%s: %s, %.2f MB, %zu rounds\n", label(g).c_str(), g.source->description.c_str(),
              static_cast<double>(g.input->size()) / 1e6, g.rates[0].size());
  std::printf("  %-16s %9s %9s %9s %14s %12s %10s\n", "", "MB/s", "min", "max", "÷fastest peer",
              "÷table loop", "÷memcpy");
  for (contender_id id : all_contenders) {
    const summary s = summarize(g, id);
    // A NaN median means that no round gave this contender a rate. It keeps its row, with a dash,
    // so the rows line up between groups.
    if (std::isnan(s.mb_s)) {
      std::printf("  %-16s %9s\n", contender_name(id), "-");
      continue;
    }
    std::printf("  %-16s %9.1f %9.1f %9.1f %13.2fx %11.2fx %9.3fx\n", contender_name(id), s.mb_s,
                s.low, s.high, s.vs_peer, s.vs_table, s.vs_memcpy);
  }
  std::fflush(stdout);
}

// Shows up to six bytes starting at the given offset, none before it. An offset at the end of the
// data gives "(end)", which happens when one output is a prefix of the other.
std::string hex_around(const std::vector<std::uint8_t>& v, std::size_t at) {
  std::string s;
  // Two hex digits, a space and the terminating zero fill the four bytes exactly.
  char h[4];
  for (std::size_t i = at; i < std::min(v.size(), at + 6); ++i) {
    std::snprintf(h, sizeof h, "%02X ", v[i]);
    s += h;
  }
  return s.empty() ? "(end)" : s;
}

// The module's output against glibc's; false where the default path differs.
bool check_against_glibc(group& g) {
  auto& glibc = g.contenders[static_cast<std::size_t>(contender_id::glibc)];
  // Without glibc there is nothing to compare with, and that does not count as a difference.
  if (!glibc) return true;
  // convert() needs room for twice the input; the 16 bytes are on top of that. The vector is then
  // cut to the bytes written, because the comparison below looks at lengths as well as contents.
  std::vector<std::uint8_t> expected(2 * g.input->size() + 16);
  const conversion reference = glibc->convert(*g.input, expected);
  expected.resize(reference.written);
  bool same = true;
  for (contender_id id : {contender_id::module_basic, contender_id::module_default}) {
    auto& mine = g.contenders[static_cast<std::size_t>(id)];
    if (!mine) continue;
    std::vector<std::uint8_t> out(2 * g.input->size() + 16);
    const conversion got = mine->convert(*g.input, out);
    out.resize(got.written);
    std::printf("  %-20s %-15s", label(g).c_str(), contender_name(id));
    if (got.refused != 0)
      std::printf(" refuses %llu;", static_cast<unsigned long long>(got.refused));
    // Each refused character stands in glibc's output as '?', so that output is no longer a
    // reference for the text, and the result stays as it was.
    if (reference.refused != 0) {
      std::printf(" not compared: glibc refuses %llu characters\n",
                  static_cast<unsigned long long>(reference.refused));
      continue;
    }
    if (out == expected) {
      std::printf(" output identical to glibc's (%zu bytes)\n", out.size());
      continue;
    }
    // The form with both end iterators stops at the shorter output. If the module wrote 10 bytes
    // and glibc 8, and the first 8 agree, then at is 8 and glibc's side is printed as "(end)".
    const auto diff = std::mismatch(out.begin(), out.end(), expected.begin(), expected.end());
    const auto at = static_cast<std::size_t>(diff.first - out.begin());
    // The basic converters keep their built-in rules (vendor rows substituted, for one), so only
    // the default path, which holds exactly the names' code sets, must equal glibc.
    if (id == contender_id::module_basic) {
      std::printf(" differs from glibc at output byte %zu by its built-in rules: module %s, "
                  "glibc %s\n",
                  at, hex_around(out, at).c_str(), hex_around(expected, at).c_str());
      continue;
    }
    std::printf(" *** MISMATCH with glibc at output byte %zu: module %s, glibc %s***\n", at,
                hex_around(out, at).c_str(), hex_around(expected, at).c_str());
    same = false;
  }
  return same;
}

// One line per group and contender; a contender without rates gets no line. The description is
// quoted so that a comma in it does not split the column. The rounds column holds the number of
// rounds set, not of those that gave a rate.
void write_csv(const std::string& path, const std::vector<std::unique_ptr<group>>& groups) {
  std::ofstream csv(path);
  csv << "direction,text,description,contender,input_bytes,rounds,median_mb_s,min_mb_s,max_mb_s,"
         "vs_fastest_peer,vs_table_loop,vs_memcpy\n";
  for (const auto& g : groups)
    for (contender_id id : all_contenders) {
      const summary s = summarize(*g, id);
      if (std::isnan(s.mb_s)) continue;
      csv << g->dir->label << ',' << g->source->name << ",\"" << g->source->description << "\","
          << contender_name(id) << ',' << g->input->size() << ',' << g->rates[0].size() << ','
          << s.mb_s << ',' << s.low << ',' << s.high << ',' << s.vs_peer << ',' << s.vs_table << ','
          << s.vs_memcpy << '\n';
    }
  std::printf("\nwrote %s\n", path.c_str());
}

// A table of one ratio of the module (basic / default path) by text and direction.
void print_matrix(const char* title, double summary::*field,
                  const std::vector<std::unique_ptr<group>>& groups) {
  // Rows and columns follow the order in which texts and directions first appear among the groups,
  // so filtered-out ones take no space. A pair that has no group gets an empty cell.
  std::vector<const direction*> dirs;
  std::vector<const text*> texts;
  for (const auto& g : groups) {
    if (std::find(dirs.begin(), dirs.end(), g->dir) == dirs.end()) dirs.push_back(g->dir);
    if (std::find(texts.begin(), texts.end(), g->source) == texts.end()) texts.push_back(g->source);
  }
  std::printf("\n%s (module basic / default path)\n\n| text |", title);
  for (const direction* d : dirs) std::printf(" %s |", d->label);
  std::printf("\n|---|");
  for (std::size_t i = 0; i < dirs.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const text* t : texts) {
    std::printf("| %s |", t->description.c_str());
    for (const direction* d : dirs) {
      const auto it = std::find_if(groups.begin(), groups.end(),
                                   [&](const auto& g) { return g->dir == d && g->source == t; });
      if (it == groups.end()) {
        std::printf(" |");
        continue;
      }
      const double basic = summarize(**it, contender_id::module_basic).*field;
      const double tool = summarize(**it, contender_id::module_default).*field;
      // Speeds are printed as whole numbers, ratios with two decimals and a × sign. Both formats
      // must take exactly two doubles.
      std::printf(field == &summary::mb_s ? " %.0f / %.0f |" : " %.2f× / %.2f× |", basic, tool);
    }
    std::printf("\n");
  }
}

int run(int argc, char** argv) {
  // Runs before CLI11 because it removes the --benchmark_ flags it recognises from argv; CLI11
  // would reject them as unknown options.
  benchmark::Initialize(&argc, argv);
  settings s;
  CLI::App app{"Throughput of the module against its peers, in interleaved rounds", "vuk_bench"};
  app.add_option("--corpora", s.corpora, "Directory written by bench/prepare_corpora.py");
  app.add_option("--csv", s.csv, "Where to write the figures");
  app.add_option("--rounds", s.rounds, "Rounds of every contender")->check(CLI::Range(1, 100));
  app.add_option("--min-time", s.min_time, "Seconds of one contender in one round");
  app.add_option("--mix-bytes", s.mix_bytes,
                 "Size of each generated mix, and the most of each corpus that is used");
  app.add_option("--seed", s.seed, "Seed of the generated mixes");
  app.add_option("--texts", s.texts, "Only these texts (skk, ipadic, edict, gen-...)")
      ->delimiter(',');
  app.add_option("--directions", s.directions, "Only these directions (sj->uj, ...)")
      ->delimiter(',');
  std::string module;
  app.add_option("--module", module, "Absolute path of the converter module to measure");
  CLI11_PARSE(app, argc, argv);
  // Must come before the first open_contender() or open_module() below, which load the module.
  set_module_path(module);

  const std::vector<text> texts = load_texts(s.corpora, s.mix_bytes, s.seed);
  std::vector<std::unique_ptr<group>> groups;
  for (const text& t : texts) {
    if (!selected(s.texts, t.name)) continue;
    for (std::size_t i = 0; i < directions().size(); ++i) {
      const direction& d = directions()[i];
      if (!selected(s.directions, d.label)) continue;
      // A text holds one input per direction, in the order of directions(), so i must index both.
      auto g = std::make_unique<group>(group{&t, &d, &t.input[i], {}, {}, 0});
      for (contender_id id : all_contenders) {
        std::string why;
        // A null result is stored too: leaving it out would shift the later contenders away from
        // their ids.
        g->contenders.push_back(open_contender(id, d, why));
        if (!g->contenders.back() && g == groups.front())
          std::printf("%s: %s: %s\n", d.label, contender_name(id), why.c_str());
      }
      // Every round starts as NaN, so one that never runs is skipped by the summaries instead of
      // counting as zero.
      g->rates.assign(contender_count, std::vector<double>(s.rounds, NAN));
      // Groups are held by pointer so that their addresses survive growth of this vector; the
      // cells below keep raw pointers to them.
      groups.push_back(std::move(g));
    }
  }

  for (const direction& d : directions()) {
    std::string as_basic, as_default;
    vuk_close(open_module(d, false, &as_basic));
    vuk_close(open_module(d, true, &as_default));
    std::printf("%s: module opened as %s; glibc %s->%s; ICU %s->%s\n", d.label, as_basic.c_str(),
                d.glibc_from, d.glibc_to, d.icu_from, d.icu_to);
  }
  for (const text& t : texts)
    for (std::size_t i = 0; i < t.notes.size(); ++i)
      if (!t.notes[i].empty() && selected(s.texts, t.name))
        std::printf("%s %s: %s\n", t.name.c_str(), directions()[i].label, t.notes[i].c_str());

  std::printf("\nOutput against glibc iconv:\n");
  bool all_same = true;
  // The call stands before && so that every group is checked and reported, even after an earlier
  // one differed.
  for (auto& g : groups) all_same = check_against_glibc(*g) && all_same;
  if (!all_same) std::printf("\n*** THE MODULE'S OUTPUT DIFFERS FROM GLIBC'S (above) ***\n");

  std::vector<std::uint8_t> out;
  // One output buffer serves all benchmarks, sized for the largest input before any of them runs,
  // so no allocation falls inside the timing.
  for (const auto& g : groups) out.resize(std::max(out.size(), 2 * g->input->size() + 16));
  std::map<std::string, round_reporter<group>::cell> cells;
  for (auto& g : groups)
    for (unsigned r = 0; r < s.rounds; ++r)
      for (std::size_t k = 0; k < contender_count; ++k) {
        // Turns the order by one each round: round 0 runs contenders 0 1 2 3 4 5, round 1 runs 1 2
        // 3 4 5 0. No contender always follows the same point in a round.
        const std::size_t c = (k + r) % contender_count;
        contender* who = g->contenders[c].get();
        // This name is the key in cells that leads from a result back to its group, contender and
        // round, so it must be unique; the round number keeps repeated runs apart.
        const std::string name =
            label(*g) + "/" + contender_name(all_contenders[c]) + "/round:" + std::to_string(r);
        cells[name] = {g.get(), c, r};
        const std::vector<std::uint8_t>* input = g->input;
        benchmark::RegisterBenchmark(name.c_str(),
                                     [who, input, &out](benchmark::State& state) {
                                       // A contender that lacks the direction is still registered,
                                       // so each round keeps its full set of entries, but it must
                                       // return here before the null pointer is used.
                                       if (who == nullptr) {
                                         state.SkipWithError("not available");
                                         return;
                                       }
                                       for (auto _ : state) {
                                         // The returned counts are kept alive here, and the
                                         // clobber after it makes the compiler treat the bytes in
                                         // out as read. Without them, conversion work could be
                                         // optimised away, most easily the memcpy.
                                         benchmark::DoNotOptimize(who->convert(*input, out));
                                         benchmark::ClobberMemory();
                                       }
                                     })
            ->MinTime(s.min_time)
            ->MinWarmUpTime(s.min_time / 5)
            ->UseRealTime();
      }
  // Takes over cells, so all benchmarks must be registered by now.
  round_reporter<group> reporter(
      std::move(cells), [](const group& g) { return g.input->size(); }, print_group);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The tables and the CSV read the rates of finished rounds, so they come after the run.
  print_matrix("MB/s", &summary::mb_s, groups);
  print_matrix("Against the fastest peer", &summary::vs_peer, groups);
  print_matrix("Against the table loop", &summary::vs_table, groups);
  print_matrix("Against memcpy", &summary::vs_memcpy, groups);
  write_csv(s.csv, groups);
  if (!all_same)
    std::printf("\n*** THE MODULE'S OUTPUT DIFFERS FROM GLIBC'S (see the check) ***\n");
  // Only a difference on the default path gives status 1 here; one in the basic converter is
  // printed but leaves it at 0, and speed has no influence.
  return all_same ? 0 : 1;
}

}  // namespace
}  // namespace vuk::bench

int main(int argc, char** argv) { return vuk::bench::run(argc, argv); }
