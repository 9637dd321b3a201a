// The rounds of a Google Benchmark run gathered into groups: each group holds one MB/s figure a
// contender and round, and is printed once its last round is in; figures are summed up by their
// median over the rounds (a round without a figure, NaN, left out).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vuk::bench {

inline double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median of a[r] / b[r] over the rounds.
inline double paired_ratio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> q;
  for (std::size_t r = 0; r < a.size(); ++r) q.push_back(a[r] / b[r]);
  return median(q);
}

// Whether a name is among those asked for (all are when none is).
inline bool selected(const std::vector<std::string>& wanted, const std::string& name) {
  return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
}

// Collects each round's rate into its group: a Group has rates ([contender][round], NaN until
// reported) and a count `reported`; input_size(g) is the bytes one iteration converts, and
// print(g) runs once all of g's rates are in.
template <class Group> class round_reporter final : public benchmark::BenchmarkReporter {
public:
  struct cell {
    Group* g;
    std::size_t contender, round;
  };
  using input_size_of = std::size_t (*)(const Group&);
  using printer = void (*)(const Group&);

  round_reporter(std::map<std::string, cell> cells, input_size_of input_size, printer print)
      : cells_(std::move(cells)), input_size_(input_size), print_(print) {}

  bool ReportContext(const Context&) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = cells_.find(run.run_name.function_name);
      if (it == cells_.end() || run.run_type != Run::RT_Iteration) continue;
      Group& g = *it->second.g;
      double rate = NAN;
      if (!run.error_occurred && run.real_accumulated_time > 0)
        rate = static_cast<double>(input_size_(g)) * static_cast<double>(run.iterations) /
               run.real_accumulated_time / 1e6;
      g.rates[it->second.contender][it->second.round] = rate;
      if (++g.reported == g.rates.size() * g.rates[0].size()) print_(g);
    }
  }

private:
  std::map<std::string, cell> cells_;
  input_size_of input_size_;
  printer print_;
};

}  // namespace vuk::bench
