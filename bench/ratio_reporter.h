// The console table of Google Benchmark, keeping each run's time per iteration so that a benchmark
// can print its ratios against the reference measured in the same run.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred)
        continue;
      const std::string name = run.benchmark_name();
      times[name] = run.GetAdjustedRealTime();
      // Runs with arguments ("BM_Upload/manual_time") are also found by their plain name.
      if (const size_t slash = name.find('/'); slash != std::string::npos)
        times[name.substr(0, slash)] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};
