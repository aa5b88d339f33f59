// The reporter the line benchmarks share: it keeps the time per line of every run, so that
// main can print each pipeline's ratio to its floor.
#pragma once

#include <benchmark/benchmark.h>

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
