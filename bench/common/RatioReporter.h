// The console output of Google Benchmark, plus a closing summary that sets each store figure
// beside its floor.
//
// A paired benchmark reports the store's time per operation as its time, and its floor,
// measured in the same iterations, as the counter "floor_ms" or "floor_us", with their ratio
// as the counter "ratio"; one whose figure is not its mean time (a median of its own samples)
// gives the figure as the counter "figure_us", and one that counts failed operations beside
// its figure gives them as the counter "failed" (any one misses the goal). The summary takes, per benchmark, the median over its repetitions
// (the "median" aggregate when there is one, else the median of the repetitions it saw) and
// says whether the ratio meets the benchmark's goal.
//
// Thread-safety: Google Benchmark calls a reporter from one thread; so does PrintRatios.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "RatioSummary.h"

struct RatioGoal {
    std::string benchmark;  // without the time-type suffix, e.g. "BM_SetBoundDevice/records:10"
    double goal;            // the highest acceptable figure / floor
};

class RatioReporter : public RatioSummary {
public:
    explicit RatioReporter(OutputOptions options) : RatioSummary(options) {}

    // Prints one line per benchmark that ran; returns the number that missed their goal or
    // failed. Benchmarks that were filtered out are left out.
    int PrintRatios(std::FILE* out, const std::vector<RatioGoal>& goals) const;

private:
    struct Figures {
        double seconds = 0;
        double floorSeconds = 0;
        double ratio = 0;
        double failed = 0;
    };

    // Runs without a "ratio" counter do not count.
    static bool FiguresOf(const Figure& figure, Figures& figures);
    bool MedianOf(const std::string& name, Figures& figures) const;
};
