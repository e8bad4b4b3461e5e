// The console output of Google Benchmark, plus the figures it collects for the closing
// summary: per benchmark (its function name and arguments, plus "/threads:N" when it ran on
// several threads, e.g. "BM_IpcSetRoundTrip/records:10") the median real time of an
// iteration in seconds and the median of its counters.
//
// Thread-safety: Google Benchmark calls a reporter from one thread; read it after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

class RatioSummary : public benchmark::ConsoleReporter {
public:
    explicit RatioSummary(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override;

    // False when the benchmark did not run.
    bool Seconds(const std::string& name, double& seconds) const;
    bool Counter(const std::string& name, const std::string& counter, double& value) const;

private:
    struct Figure {
        double seconds = 0;
        std::map<std::string, double> counters;
        bool median = false;  // from the median aggregate, which wins over a single run
    };
    std::map<std::string, Figure> figures_;
};
