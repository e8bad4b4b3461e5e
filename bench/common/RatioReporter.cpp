/*
 * Turns the runs collected by the base class into one verdict line per goal. FiguresOf converts a
 * run's counters to seconds, MedianOf condenses the repetitions of a benchmark, and PrintRatios
 * compares the result with the goal and counts the misses. The collected runs must be complete
 * before PrintRatios is called.
 */
#include "RatioReporter.h"

#include <algorithm>

namespace {

// Sorts its own copy, so the caller's order stays. An even count averages the middle two: 1, 2, 4,
// 9 gives 3. Needs at least one value, which MedianOf checks before calling.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

bool RatioReporter::FiguresOf(const Figure& figure, Figures& figures)
{
    if (figure.counters.count("ratio") == 0) {
        return false;
    }
    // A benchmark whose figure is not its mean time (a median of samples) gives it as figure_us.
    figures.seconds = figure.CounterOr("figure_us", -1) >= 0 ? figure.CounterOr("figure_us", 0) * 1e-6 : figure.seconds;
    // The fallback of -1 tells a missing counter from a floor of zero. A floor_ms of 2.5 becomes
    // 0.0025 s and wins over floor_us; with neither counter the floor is 0.
    figures.floorSeconds = figure.CounterOr("floor_ms", -1) >= 0 ? figure.CounterOr("floor_ms", 0) * 1e-3
                                                                 : figure.CounterOr("floor_us", 0) * 1e-6;
    figures.ratio = figure.CounterOr("ratio", 0);
    figures.failed = figure.CounterOr("failed", 0);
    return true;
}

bool RatioReporter::MedianOf(const std::string& name, Figures& figures) const
{
    // Gathered even when a median aggregate exists, because the failure count is taken from the
    // repetitions: counts of 0, 0 and 3 have a median of 0 but must report 3.
    std::vector<Figures> repetitions;
    if (const std::vector<Figure>* found = RepetitionsOf(name)) {
        for (const Figure& figure : *found) {
            Figures one;
            if (FiguresOf(figure, one)) {
                repetitions.push_back(one);
            }
        }
    }
    const Figure* median = MedianAggregateOf(name);
    if (median != nullptr && FiguresOf(*median, figures)) {
        // A failure in any repetition counts, not the median's.
        for (const Figures& one : repetitions) {
            figures.failed = std::max(figures.failed, one.failed);
        }
        return true;
    }
    if (repetitions.empty()) {
        return false;
    }
    std::vector<double> seconds;
    std::vector<double> floorSeconds;
    std::vector<double> ratios;
    figures.failed = 0;
    for (const Figures& one : repetitions) {
        figures.failed = std::max(figures.failed, one.failed);
        seconds.push_back(one.seconds);
        floorSeconds.push_back(one.floorSeconds);
        ratios.push_back(one.ratio);
    }
    // Each column gets its own median, so the ratio need not equal the printed times divided.
    // Store times 2, 3, 8 over floors 1, 3, 2 give medians 3 and 2, yet the ratios 2, 1, 4 have
    // the median 2, not 1.5.
    figures.seconds = Median(seconds);
    figures.floorSeconds = Median(floorSeconds);
    figures.ratio = Median(ratios);
    return true;
}

int RatioReporter::PrintRatios(std::FILE* out, const std::vector<RatioGoal>& goals) const
{
    int missed = 0;
    std::fprintf(out,
                 "\nStore beside its floor, both measured in the same iterations. Times: medians over the "
                 "repetitions;\nratio: the median of the repetitions' ratios (store total / floor total).\n");
    for (const RatioGoal& goal : goals) {
        Figures figures;
        // Checked first, so an error in one repetition fails the benchmark even if others
        // finished.
        if (const std::string* error = ErrorOf(goal.benchmark)) {
            std::fprintf(out, "ratio %-36s failed: %s\n", goal.benchmark.c_str(), error->c_str());
            ++missed;
            continue;
        }
        // Also skips, without counting a miss, a benchmark that ran but has no "ratio" counter.
        if (!MedianOf(goal.benchmark, figures)) {
            continue;
        }
        // The floor picks the unit for both times so that they compare directly: a floor of 0.8 ms
        // prints as 800 us and a store time of 5 ms as 5000 us.
        const bool millis = figures.floorSeconds >= 1e-3;
        const double factor = millis ? 1e3 : 1e6;
        const char* unit = millis ? "ms" : "us";
        // The goal itself still passes. A ratio of zero or NaN counts as missed.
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
