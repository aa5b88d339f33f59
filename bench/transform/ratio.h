// The reporter the line benchmarks share: it keeps the time per line of every run, so that
// main can print each pipeline's ratio to its floor.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

// Remembers the time per line of every run for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // With repetitions, the mean (reported after the single runs) is the one kept.
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        nanos[r.run_name.str()] = r.real_accumulated_time * 1e9 / double(r.iterations);
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean") {
        nanos[r.run_name.str()] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanos;
};

// A row with frames against the same row with none, both with segments on (goal: at most
// 1.5), and a row that nothing cuts with segments on and off, for each size the runs
// Framed/N, Unframed/N, Whole/N and Pipeline/N measured.
inline void printsegmentratios(const RatioReporter& reporter,
                               std::initializer_list<const char*> sizes) {
  auto ratio = [&](const char* what, const char* a, const char* b, const std::string& cells) {
    const auto x = reporter.nanos.find(a + cells);
    const auto y = reporter.nanos.find(b + cells);
    if (x == reporter.nanos.end() || y == reporter.nanos.end()) return;
    std::printf("%s cells: %s %.0f ns against %.0f ns, ratio %.2f\n", cells.c_str(), what,
                x->second, y->second, x->second / y->second);
  };
  for (const char* cells : sizes) {
    ratio("framed/unframed", "Framed/", "Unframed/", cells);
    ratio("uncut row with segments/without", "Whole/", "Pipeline/", cells);
  }
}
