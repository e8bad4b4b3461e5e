#include "RatioReporter.h"

#include <algorithm>

namespace {

std::string BaseName(const benchmark::BenchmarkReporter::Run& run)
{
    return run.run_name.args.empty() ? run.run_name.function_name
                                     : run.run_name.function_name + "/" + run.run_name.args;
}

double CounterOr(const benchmark::BenchmarkReporter::Run& run, const char* name, double fallback)
{
    const auto found = run.counters.find(name);
    return found != run.counters.end() ? static_cast<double>(found->second) : fallback;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        const bool repetition = run.run_type == Run::RT_Iteration;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.error_occurred) {
            errors_[BaseName(run)] = run.error_message;
            continue;
        }
        if ((!repetition && !median) || run.counters.count("ratio") == 0) {
            continue;
        }
        Figures figures;
        // A benchmark whose figure is not its mean time (a median of samples) gives it as figure_us.
        figures.seconds = CounterOr(run, "figure_us", -1) >= 0
                              ? CounterOr(run, "figure_us", 0) * 1e-6
                              : run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        figures.floorSeconds = CounterOr(run, "floor_ms", -1) >= 0 ? CounterOr(run, "floor_ms", 0) * 1e-3
                                                                   : CounterOr(run, "floor_us", 0) * 1e-6;
        figures.ratio = CounterOr(run, "ratio", 0);
        figures.failed = CounterOr(run, "failed", 0);
        if (repetition) {
            repetitions_[BaseName(run)].push_back(figures);
        } else {
            medians_[BaseName(run)] = figures;
        }
    }
}

bool RatioReporter::MedianOf(const std::string& name, Figures& figures) const
{
    const auto found = repetitions_.find(name);
    const auto median = medians_.find(name);
    if (median != medians_.end()) {
        figures = median->second;
        // A failure in any repetition counts, not the median's.
        if (found != repetitions_.end()) {
            for (const Figures& one : found->second) {
                figures.failed = std::max(figures.failed, one.failed);
            }
        }
        return true;
    }
    if (found == repetitions_.end() || found->second.empty()) {
        return false;
    }
    std::vector<double> seconds;
    std::vector<double> floorSeconds;
    std::vector<double> ratios;
    figures.failed = 0;
    for (const Figures& one : found->second) {
        figures.failed = std::max(figures.failed, one.failed);
        seconds.push_back(one.seconds);
        floorSeconds.push_back(one.floorSeconds);
        ratios.push_back(one.ratio);
    }
    figures.seconds = Median(seconds);
    figures.floorSeconds = Median(floorSeconds);
    figures.ratio = Median(ratios);
    return true;
}

int RatioReporter::PrintRatios(std::FILE* out, const std::vector<RatioGoal>& goals) const
{
    int missed = 0;
    std::fprintf(out, "\nStore beside its floor, both measured in the same iterations. Times: medians over the "
                      "repetitions;\nratio: the median of the repetitions' ratios (store total / floor total).\n");
    for (const RatioGoal& goal : goals) {
        Figures figures;
        const auto error = errors_.find(goal.benchmark);
        if (error != errors_.end()) {
            std::fprintf(out, "ratio %-36s failed: %s\n", goal.benchmark.c_str(), error->second.c_str());
            ++missed;
            continue;
        }
        if (!MedianOf(goal.benchmark, figures)) {
            continue;
        }
        const bool millis = figures.floorSeconds >= 1e-3;
        const double factor = millis ? 1e3 : 1e6;
        const char* unit = millis ? "ms" : "us";
        const bool met = figures.ratio > 0 && figures.ratio <= goal.goal && figures.failed == 0;
        if (!met) {
            ++missed;
        }
        std::fprintf(out, "ratio %-36s store %9.3f %s  floor %9.3f %s  ratio %.3fx (goal <= %.2fx) %s\n",
                     goal.benchmark.c_str(), figures.seconds * factor, unit, figures.floorSeconds * factor, unit,
                     figures.ratio, goal.goal, met ? "met" : "MISSED");
        if (figures.failed > 0) {
            std::fprintf(out, "      %-36s %.0f operations failed beside the figure (in the worst repetition)\n",
                         goal.benchmark.c_str(), figures.failed);
        }
    }
    return missed;
}
