#include "RatioSummary.h"

void RatioSummary::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) {
            continue;
        }
        const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !isMedian) {
            continue;
        }
        std::string name = run.run_name.function_name + "/" + run.run_name.args;
        if (run.threads > 1) {
            name += "/threads:" + std::to_string(run.threads);
        }
        Figure& figure = figures_[name];
        if (figure.median && !isMedian) {
            continue;
        }
        figure.median = isMedian;
        figure.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        figure.counters.clear();
        for (const auto& counter : run.counters) {
            figure.counters[counter.first] = counter.second.value;
        }
    }
}

bool RatioSummary::Seconds(const std::string& name, double& seconds) const
{
    const auto found = figures_.find(name);
    if (found == figures_.end()) {
        return false;
    }
    seconds = found->second.seconds;
    return true;
}

bool RatioSummary::Counter(const std::string& name, const std::string& counter, double& value) const
{
    const auto found = figures_.find(name);
    if (found == figures_.end()) {
        return false;
    }
    const auto counterFound = found->second.counters.find(counter);
    if (counterFound == found->second.counters.end()) {
        return false;
    }
    value = counterFound->second;
    return true;
}
