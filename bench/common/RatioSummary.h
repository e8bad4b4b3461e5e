// The console output of Google Benchmark, plus the figures it collects for a closing summary
// that sets each figure beside its floor. Per benchmark (its function name, "/" and its
// arguments when it has any, plus "/threads:N" when it ran on several threads, e.g.
// "BM_IpcSetRoundTrip/records:10"): the real time of an iteration in seconds and the counters
// of every repetition, of the "median" aggregate when there is one, and the error of a run
// that failed.
//
// Thread-safety: Google Benchmark calls a reporter from one thread; read it after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioSummary : public benchmark::ConsoleReporter {
public:
    explicit RatioSummary(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override;

    // The median aggregate's figures, else those of the last repetition; false when the
    // benchmark did not run (or has no such counter).
    bool Seconds(const std::string& name, double& seconds) const;
    bool Counter(const std::string& name, const std::string& counter, double& value) const;

protected:
    struct Figure {
        double seconds = 0;
        std::map<std::string, double> counters;

        double CounterOr(const char* name, double fallback) const;
    };

    // Every repetition that ran without error, in the order they ran.
    const std::vector<Figure>* RepetitionsOf(const std::string& name) const;
    const Figure* MedianAggregateOf(const std::string& name) const;
    const std::string* ErrorOf(const std::string& name) const;

private:
    const Figure* FigureOf(const std::string& name) const;

    std::map<std::string, std::vector<Figure>> repetitions_;
    std::map<std::string, Figure> medians_;
    std::map<std::string, std::string> errors_;
};
