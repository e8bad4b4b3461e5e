/*
 * Collects benchmark times while the runs are reported, then compares them in pairs. ReportRuns
 * files each time in seconds under the benchmark's name, and PrintRatios looks both names of a
 * pair up through MedianOf, so it has to be called after the benchmarks have run.
 */
#include "RatioReporter.h"

#include <algorithm>

namespace {

std::string PairName(const benchmark::BenchmarkReporter::Run& run)
{
    return run.run_name.args.empty() ? run.run_name.function_name
                                     : run.run_name.function_name + "/" + run.run_name.args;
}

double SecondsPerIteration(const benchmark::BenchmarkReporter::Run& run)
{
    // The adjusted time is per iteration in the run's own unit, so 2.5 ms is divided by 1000 to
    // give 0.0025 s. Storing seconds lets runs with different units be compared.
    return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

// Picks a unit in which the two figures read well.
const char* Scale(double seconds, double& factor)
{
    if (seconds >= 1e-3) {
        factor = 1e3;
        return "ms";
    }
    factor = 1e6;
    return "us";
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) {
            continue;
        }
        if (run.run_type == Run::RT_Iteration) {
            samples_[PairName(run)].push_back(SecondsPerIteration(run));
        } else if (run.aggregate_name == "median" && run.aggregate_unit == benchmark::kTime) {
            // The unit test keeps out aggregates that are percentages rather than times.
            medians_[PairName(run)] = SecondsPerIteration(run);
        }
    }
}

// Prefers the reported median and otherwise works one out from the samples. When it returns false,
// seconds is left untouched.
bool RatioReporter::MedianOf(const std::string& name, double& seconds) const
{
    const auto median = medians_.find(name);
    if (median != medians_.end()) {
        seconds = median->second;
        return true;
    }
    const auto found = samples_.find(name);
    if (found == samples_.end() || found->second.empty()) {
        return false;
    }
    // Sorts a copy, since this method is const and samples_ keeps the order of the repetitions.
    std::vector<double> sorted = found->second;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    // An even count has no middle sample, so the two around the middle are averaged: 1, 2, 3, 4
    // gives 2.5.
    seconds = sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    return true;
}

int RatioReporter::PrintRatios(std::FILE* out, const std::vector<RatioPair>& pairs) const
{
    int missed = 0;
    std::fprintf(out, "\nMedian real time per operation, beside its floor measured in the same run:\n");
    for (const RatioPair& pair : pairs) {
        double figure = 0;
        double floor = 0;
        const bool haveFigure = MedianOf(pair.figure, figure);
        const bool haveFloor = MedianOf(pair.floor, floor);
        if (!haveFigure && !haveFloor) {
            continue;  // filtered out
        }
        // A floor of zero counts as not measured, which also keeps the division below valid. The
        // message names the floor whenever the figure is there.
        if (!haveFigure || !haveFloor || floor <= 0) {
            std::fprintf(out, "ratio %-36s not measured: %s failed or was filtered out\n", pair.figure.c_str(),
                         haveFigure ? pair.floor.c_str() : pair.figure.c_str());
            ++missed;
            continue;
        }
        double factor = 1;
        // The floor picks the unit for both numbers, so they can be compared by eye: a floor of
        // 0.002 s and a figure of 0.0021 s print as 2.000 ms and 2.100 ms, a ratio of 1.050x.
        const char* unit = Scale(floor, factor);
        const double ratio = figure / floor;
        const bool met = ratio <= pair.goal;
        if (!met) {
            ++missed;
        }
        std::fprintf(out, "ratio %-36s %9.3f %s vs floor %9.3f %s = %.3fx (goal <= %.2fx) %s\n", pair.figure.c_str(),
                     figure * factor, unit, floor * factor, unit, ratio, pair.goal, met ? "met" : "MISSED");
    }
    return missed;
}
