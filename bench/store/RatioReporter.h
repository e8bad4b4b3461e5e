// The console output of Google Benchmark, plus a closing summary that sets each figure beside
// its floor: the median real time of each benchmark over its repetitions (the "median"
// aggregate when there is one), the ratio of a pair, and whether the ratio meets its goal.
//
// Thread-safety: Google Benchmark calls a reporter from one thread; so does PrintRatios.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct RatioPair {
    std::string figure;  // benchmark name without its time-type suffix, e.g. "BM_SetBoundDevice/records:10"
    std::string floor;
    double goal;  // the highest acceptable figure / floor
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints one line per pair that ran; returns the number of pairs that missed their goal
    // or of which only one side has a figure. Pairs of which neither side ran are left out.
    int PrintRatios(std::FILE* out, const std::vector<RatioPair>& pairs) const;

private:
    // Seconds per iteration, one entry per repetition; and the reported medians.
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, double> medians_;

    bool MedianOf(const std::string& name, double& seconds) const;
};
