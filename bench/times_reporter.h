#pragma once

// The console report, keeping each benchmark's real time per iteration so
// that main() can print ratios after the run.

#include <benchmark/benchmark.h>

#include <QMap>
#include <QString>
#include <vector>

namespace tarnu::bench {

class TimesReporter : public benchmark::ConsoleReporter {
 public:
  TimesReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        times_[QString::fromStdString(run.benchmark_name())] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // 0 when the benchmark did not run.
  double time(const QString& name) const { return times_.value(name); }

 private:
  QMap<QString, double> times_;
};

}  // namespace tarnu::bench
