/*
 * Hands each batch of runs to the console reporter, then files every run that counts as an error,
 * a repetition or a median under a common name. ReportRuns is the one writer of the three maps;
 * the lookups only read them and give null or false for an unknown name. Returned pointers lead
 * into the maps, so a later report may overwrite or move what they point to.
 */
#include "RatioSummary.h"

namespace {

// Uses only the function name, arguments and thread count. Suffixes such as the time type or the
// repetition count are left out, so goals can be written without them, and benchmarks that differ
// only in those share one entry.
std::string NameOf(const benchmark::BenchmarkReporter::Run& run)
{
    std::string name = run.run_name.function_name;
    if (!run.run_name.args.empty()) {
        name += "/" + run.run_name.args;
    }
    if (run.threads > 1) {
        name += "/threads:" + std::to_string(run.threads);
    }
    return name;
}

// Searches without inserting, unlike operator[], so asking for an unknown name leaves the map as
// it was.
template <typename Map>
const typename Map::mapped_type* Find(const Map& map, const std::string& name)
{
    const auto found = map.find(name);
    return found != map.end() ? &found->second : nullptr;
}

}  // namespace

double RatioSummary::Figure::CounterOr(const char* name, double fallback) const
{
    const auto found = counters.find(name);
    return found != counters.end() ? found->second : fallback;
}

void RatioSummary::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // A failed run leaves only its message, and a later error under the same name replaces it.
        if (run.error_occurred) {
            errors_[NameOf(run)] = run.error_message;
            continue;
        }
        // Other aggregates, such as the mean and the standard deviation, are dropped so that they
        // do not pass for repetitions.
        const bool repetition = run.run_type == Run::RT_Iteration;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (!repetition && !median) {
            continue;
        }
        Figure figure;
        // The adjusted time is per iteration in the run's own unit; dividing by the units per
        // second gives seconds, so 1.5 ms becomes 1.5 / 1000 = 0.0015.
        figure.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        for (const auto& counter : run.counters) {
            figure.counters[counter.first] = counter.second.value;
        }
        if (repetition) {
            repetitions_[NameOf(run)].push_back(std::move(figure));
        } else {
            medians_[NameOf(run)] = std::move(figure);
        }
    }
}

const std::vector<RatioSummary::Figure>* RatioSummary::RepetitionsOf(const std::string& name) const
{
    return Find(repetitions_, name);
}

const RatioSummary::Figure* RatioSummary::MedianAggregateOf(const std::string& name) const
{
    return Find(medians_, name);
}

const std::string* RatioSummary::ErrorOf(const std::string& name) const
{
    return Find(errors_, name);
}

const RatioSummary::Figure* RatioSummary::FigureOf(const std::string& name) const
{
    if (const Figure* median = MedianAggregateOf(name)) {
        return median;
    }
    const std::vector<Figure>* repetitions = RepetitionsOf(name);
    // Falls back to the latest repetition, not to a median computed here.
    return repetitions != nullptr && !repetitions->empty() ? &repetitions->back() : nullptr;
}

bool RatioSummary::Seconds(const std::string& name, double& seconds) const
{
    const Figure* figure = FigureOf(name);
    if (figure == nullptr) {
        return false;
    }
    seconds = figure->seconds;
    return true;
}

// Leaves value untouched when it returns false.
bool RatioSummary::Counter(const std::string& name, const std::string& counter, double& value) const
{
    const Figure* figure = FigureOf(name);
    if (figure == nullptr) {
        return false;
    }
    const auto found = figure->counters.find(counter);
    if (found == figure->counters.end()) {
        return false;
    }
    value = found->second;
    return true;
}
