#pragma once
// Shared by the drawing benchmarks that compare an engine run with a
// reference run of the same name: "<base>_Engine" against "<base>_Reference".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"

// A hidden 1024 x 768 window, the data folders registered, and the engine's
// loading lines (standard output) silenced: the figures go to standard error.
inline bool OpenBenchWindow() {
  if (!OpenWindow(1024, 768, 0, 60, kWindowHidden)) return false;
  if (const char* data = std::getenv("VT_DATA_DIR")) RegisterAbstractPath(data);
  RegisterAbstractPath(".");
  return std::freopen("/dev/null", "w", stdout) != nullptr;
}

// Keeps each run's adjusted real time by name and prints the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  TRatioReporter() {
    SetOutputStream(&std::cerr);
    SetErrorStream(&std::cerr);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios(std::initializer_list<const char*> bases) const {
    for (const char* base : bases) {
      const std::string b = base;
      auto e = times.find(b + "_Engine"), r = times.find(b + "_Reference");
      if (e != times.end() && r != times.end() && r->second > 0)
        std::fprintf(stderr, "%s: engine / reference = %.2f\n", base, e->second / r->second);
    }
  }
  std::map<std::string, double> times;
};
