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
// 1.5), for each size the runs Framed/N and Unframed/N measured.
inline void printsegmentratios(const RatioReporter& reporter,
                               std::initializer_list<const char*> sizes) {
  for (const char* cells : sizes) {
    const auto framed = reporter.nanos.find(std::string("Framed/") + cells);
    const auto unframed = reporter.nanos.find(std::string("Unframed/") + cells);
    if (framed == reporter.nanos.end() || unframed == reporter.nanos.end()) continue;
    std::printf("%s cells: framed %.0f ns, unframed %.0f ns, ratio framed/unframed %.2f\n", cells,
                framed->second, unframed->second, framed->second / unframed->second);
  }
}
