// store_bench: the device store's set, get and list beside their floor, the same SQLite work
// done directly with SQLiteCpp on an identical database, measured in the same run.
//
// How to run (a release-like build; the project's default build type is RelWithDebInfo;
// -DDM_BUILD_TESTS=OFF builds the benchmark without the test suites):
//
//   cmake -S /work/main -B /work/main/build-bench -DDM_WERROR=ON
//   cmake --build /work/main/build-bench -j8 --target store_bench
//   /work/main/build-bench/bench/store/store_bench
//
// Without arguments every benchmark runs 5 times in random order
// (--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true), only the
// aggregates are shown, and the run ends with one "ratio" line per benchmark: the store's
// median time, its floor's, the median of the repetitions' ratios, and the goal: a set at
// most 1.10x its floor at 10 records and 1.05x at 1000 and 10000, a get or list at most 1.5x,
// a get during a save at most 1.5x an idle get; then one "memory" line: the store's RSS growth
// beside the database file's size, at most 2.5x. Any Google Benchmark flag
// may be given instead, e.g. --benchmark_filter=Set or --benchmark_repetitions=9. The exit
// status is 1 when a goal is missed or a benchmark failed. A set is dominated by the file's
// writes and fsync calls, so run it on a quiet machine; a run with TMPDIR=/dev/shm shows the
// CPU side alone.
//
// Each benchmark is a pair: every iteration runs one store operation and the same operation
// on the floor, in alternating order, and times each, so that the load of the machine falls
// on both alike. The reported time is the store's, the counter floor_ms or floor_us the
// floor's, and ratio the store's total over the floor's; the CPU column is the pair's. The
// counters faults and floor_faults are the minor page faults per operation of each side (memory
// new to the process is faulted in page by page, on top of the work itself). Before the timed
// iterations, one pair runs untimed, on the last record: the store's first save after its
// start takes the snapshot that its saves then keep and refresh in place, a cost of the start
// that a running service pays once; first_ratio is that pair's store time over its floor's.
// - BM_SetBoundDevice/records:N: DM::DevicePersistence::SetBoundDevice on a table of N
//   records (10, 1000, 10000) of about 1.2 KB of device-info JSON each (text_B is their mean
//   size, db_KiB the database file's size); each iteration replaces the next key id's record
//   in turn: a delete, an insert and a save of the whole database to
//   "<XDG_DATA_HOME>/Qorix/DeviceMgr/DeviceManager.db". Its floor does the same delete, insert
//   and whole-database backup (one step, inside a transaction) with SQLiteCpp, on an
//   in-memory database of the same PRAGMAs, tables and rows, to a file of the same name in a
//   folder of the same kind.
// - BM_GetBoundDevice and BM_GetBoundDeviceList at 1000 records; their floor runs the same
//   SELECT statements, prepared once.
// - BM_GetDuringSave/records:1000: GetBoundDevice while another thread keeps the store saving
//   (BackgroundSaver: sets of the other half of the records, one after another, each a delete,
//   an insert and a save of the whole database), beside the same gets with no save running, in
//   the same iterations. Every iteration has a busy block and an idle block of gets, in
//   alternating order, each get timed on its own, on key ids of the first half of the
//   records. The busy block's gets are taken while the saver ends two whole sets after the
//   one under way when it began, and only those that start inside a set count (in_save: their
//   share); the idle block has as many gets. The figure (figure_us; the time column is their
//   mean) is the median get during a save, its floor (floor_us) the median idle get, ratio
//   the first over the second; saves_per_s shows that the saver kept saving, failed counts
//   its sets that were not answered 0 (any one misses the goal).
// - BM_RssGrowth/records:N (10000): the memory the store holds for N records. A program of its
//   own (this one, started again with --rss-growth-child) reads its resident set size (VmRSS),
//   starts the store as the service does on a file of the N records, sets kGrowthSets records
//   (half of them replace records, half are new ones, each saved whole) and reads its resident
//   set size again; in a process of its own, memory that an earlier benchmark freed cannot hide
//   the growth. The figure (rss_MiB) is the growth, its floor (file_MiB) the size of the
//   database file after the sets, ratio the first over the second; peak_MiB is the growth of
//   the peak resident set size (VmHWM), which includes the file writes' page cache.
// Every benchmark run starts from scratch folders of its own below the temporary folder
// (XDG_DATA_HOME points to the store's before the store starts), each with a database file
// written from the records, which the store's start and the floor load alike; the records are
// built once per size. The store's log lines go to a sink that drops them; they are still
// formatted unless VERLO_MIN_LEVEL is above 6.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "BackgroundSaver.h"
#include "DevicePersistence.h"
#include "DeviceRecords.h"
#include "DirectDeviceDb.h"
#include "IsolatedEnvironment.h"
#include "RatioReporter.h"
#include "verlo/VerloPrint.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kQueryRecords = 1000;
constexpr int64_t kGrowthRecords = 10000;
constexpr size_t kGrowthSets = 4;
const char kRssGrowthChild[] = "--rss-growth-child";

// Minor page faults of the calling thread so far.
long MinorFaults()
{
    rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The store started as the service starts it, on a file that holds the records; and the
// floor, loaded from a file like it in a folder of its own beside the store's data folder.
class StoreAndFloor {
public:
    explicit StoreAndFloor(const BenchRecords& records)
    {
        WriteDeviceDatabaseFile(StoreFile(), records);
        started_ = store_.InitServer();
        WriteDeviceDatabaseFile(FloorFile(), records);
        floor_ = std::make_unique<DirectDeviceDb>(FloorFile());
    }

    bool Started() const { return started_; }
    DM::DevicePersistence& Store() { return store_; }
    DirectDeviceDb& Floor() { return *floor_; }
    std::string StoreFile() const { return environment_.DeviceDbFile(); }
    std::string FloorFile() const { return (environment_ / "floor/DeviceManager.db").string(); }

private:
    IsolatedEnvironment environment_;
    DM::DevicePersistence store_;
    bool started_ = false;
    std::unique_ptr<DirectDeviceDb> floor_;
};

// One pair's times and minor page faults, store's and floor's.
struct PairFigures {
    double storeSeconds = 0;
    double floorSeconds = 0;
    long storeFaults = 0;
    long floorFaults = 0;
};

// Runs storeOp(i) and floorOp(i) in the order given, each timed and its faults counted, and
// adds them to `figures`; returns the first error text, or nullptr.
template <typename StoreOp, typename FloorOp>
const char* RunPair(size_t i, bool storeFirst, StoreOp& storeOp, FloorOp& floorOp, PairFigures& figures)
{
    for (int side = 0; side < 2; ++side) {
        const bool store = (side == 0) == storeFirst;
        const long faults = MinorFaults();
        const auto start = Clock::now();
        const char* error = store ? storeOp(i) : floorOp(i);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        (store ? figures.storeSeconds : figures.floorSeconds) += took;
        (store ? figures.storeFaults : figures.floorFaults) += MinorFaults() - faults;
        if (error != nullptr) {
            return error;
        }
    }
    return nullptr;
}

// Runs storeOp(i) and floorOp(i) once per iteration, the store first in even iterations, and
// reports the store's time as the iteration time. Each op returns an error text or nullptr.
// One untimed pair comes first: a store's first save after its start takes the snapshot that
// its saves keep (first_ratio shows that pair's store time over its floor's).
template <typename StoreOp, typename FloorOp>
void RunPaired(benchmark::State& state, size_t records, bool millis, StoreOp storeOp, FloorOp floorOp)
{
    PairFigures first;
    if (const char* error = RunPair(records - 1, true, storeOp, floorOp, first)) {
        state.SkipWithError(error);
        return;
    }
    PairFigures total;
    size_t next = 0;
    for (auto _ : state) {
        PairFigures pair;
        const char* error = RunPair(next % records, next % 2 == 0, storeOp, floorOp, pair);
        ++next;
        if (error != nullptr) {
            state.SkipWithError(error);
            break;
        }
        state.SetIterationTime(pair.storeSeconds);
        total.storeSeconds += pair.storeSeconds;
        total.floorSeconds += pair.floorSeconds;
        total.storeFaults += pair.storeFaults;
        total.floorFaults += pair.floorFaults;
    }
    if (next > 0 && total.floorSeconds > 0) {
        const double count = static_cast<double>(next);
        const double perIteration = total.floorSeconds / count;
        state.counters[millis ? "floor_ms" : "floor_us"] = perIteration * (millis ? 1e3 : 1e6);
        state.counters["ratio"] = total.storeSeconds / total.floorSeconds;
        state.counters["faults"] = static_cast<double>(total.storeFaults) / count;
        state.counters["floor_faults"] = static_cast<double>(total.floorFaults) / count;
        state.counters["first_ratio"] = first.floorSeconds > 0 ? first.storeSeconds / first.floorSeconds : 0;
    }
}

void BM_SetBoundDevice(benchmark::State& state)
{
    const BenchRecords& records = RecordsOf(static_cast<size_t>(state.range(0)));
    try {
        StoreAndFloor pair(records);
        if (!pair.Started()) {
            state.SkipWithError("InitServer failed");
            return;
        }
        RunPaired(
            state, records.size(), true,
            [&](size_t i) -> const char* {
                return pair.Store().SetBoundDevice(records.keyIds[i], records.texts[i]) == 0 ? nullptr
                                                                                             : "SetBoundDevice failed";
            },
            [&](size_t i) -> const char* {
                pair.Floor().Set(records.keyIds[i], records.texts[i]);
                return nullptr;
            });
        std::error_code ignored;
        const auto bytes = std::filesystem::file_size(pair.StoreFile(), ignored);
        state.counters["db_KiB"] = ignored ? 0.0 : static_cast<double>(bytes) / 1024.0;
        state.counters["text_B"] = static_cast<double>(records.TextBytes()) / static_cast<double>(records.size());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_GetBoundDevice(benchmark::State& state)
{
    const BenchRecords& records = RecordsOf(static_cast<size_t>(state.range(0)));
    try {
        StoreAndFloor pair(records);
        if (!pair.Started()) {
            state.SkipWithError("InitServer failed");
            return;
        }
        std::string deviceInfo;
        RunPaired(
            state, records.size(), false,
            [&](size_t i) -> const char* {
                deviceInfo.clear();
                const bool ok = pair.Store().GetBoundDevice(records.keyIds[i], deviceInfo) == 0 &&
                                deviceInfo.size() == records.texts[i].size();
                benchmark::DoNotOptimize(deviceInfo.data());
                return ok ? nullptr : "GetBoundDevice failed";
            },
            [&](size_t i) -> const char* {
                deviceInfo.clear();
                const bool ok =
                    pair.Floor().Get(records.keyIds[i], deviceInfo) && deviceInfo.size() == records.texts[i].size();
                benchmark::DoNotOptimize(deviceInfo.data());
                return ok ? nullptr : "floor get failed";
            });
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_GetBoundDeviceList(benchmark::State& state)
{
    const BenchRecords& records = RecordsOf(static_cast<size_t>(state.range(0)));
    try {
        StoreAndFloor pair(records);
        if (!pair.Started()) {
            state.SkipWithError("InitServer failed");
            return;
        }
        RunPaired(
            state, records.size(), false,
            [&](size_t) -> const char* {
                std::vector<std::string> deviceInfoList;
                const bool ok =
                    pair.Store().GetBoundDeviceList(deviceInfoList) == 0 && deviceInfoList.size() == records.size();
                benchmark::DoNotOptimize(deviceInfoList.data());
                return ok ? nullptr : "GetBoundDeviceList failed";
            },
            [&](size_t) -> const char* {
                std::vector<std::string> deviceInfoList;
                pair.Floor().List(deviceInfoList);
                benchmark::DoNotOptimize(deviceInfoList.data());
                return deviceInfoList.size() == records.size() ? nullptr : "floor list failed";
            });
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Gets during saves beside idle gets, in the same iterations (see the top of the file).
void BM_GetDuringSave(benchmark::State& state)
{
    constexpr size_t kLeastGets = 16;
    constexpr std::uint64_t kWholeSets = 2;
    const BenchRecords& records = RecordsOf(static_cast<size_t>(state.range(0)));
    try {
        StoreAndFloor pair(records);
        if (!pair.Started()) {
            state.SkipWithError("InitServer failed");
            return;
        }
        const size_t readable = records.size() / 2;
        BackgroundSaver saver(pair.Store(), records, readable);
        std::vector<double> idle;
        std::vector<double> during;
        size_t outside = 0;
        size_t next = 0;
        std::string deviceInfo;
        // One timed get of the next readable key id; false when it failed.
        const auto timedGet = [&](double& seconds) {
            const size_t i = next++ % readable;
            deviceInfo.clear();
            const auto start = Clock::now();
            const int result = pair.Store().GetBoundDevice(records.keyIds[i], deviceInfo);
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            benchmark::DoNotOptimize(deviceInfo.data());
            return result == 0 && deviceInfo.size() == records.texts[i].size();
        };
        const auto started = Clock::now();
        bool idleFirst = true;
        const char* error = nullptr;
        for (auto _ : state) {
            double busySeconds = 0;
            size_t busyGets = 0;
            for (int side = 0; side < 2 && error == nullptr; ++side) {
                const bool busy = (side == 0) != idleFirst;
                if (!busy) {
                    const size_t gets = std::max(kLeastGets, busyGets);
                    for (size_t n = 0; n < gets && error == nullptr; ++n) {
                        double seconds = 0;
                        error = timedGet(seconds) ? nullptr : "GetBoundDevice failed";
                        idle.push_back(seconds);
                    }
                    continue;
                }
                saver.Resume();
                // The set under way ends first; the whole sets after it are the window.
                const std::uint64_t windowStart = saver.Sets() + 1;
                const std::uint64_t windowEnd = windowStart + kWholeSets;
                for (;;) {
                    const std::uint64_t sets = saver.Sets();
                    if (sets >= windowEnd || error != nullptr) {
                        break;
                    }
                    const bool inSave = sets >= windowStart && saver.InSet();
                    double seconds = 0;
                    error = timedGet(seconds) ? nullptr : "GetBoundDevice failed";
                    if (sets < windowStart) {
                        continue;
                    }
                    if (inSave) {
                        during.push_back(seconds);
                        busySeconds += seconds;
                        ++busyGets;
                    } else {
                        ++outside;
                    }
                }
                saver.Pause();
            }
            idleFirst = !idleFirst;
            if (error != nullptr) {
                break;
            }
            state.SetIterationTime(busyGets > 0 ? busySeconds / static_cast<double>(busyGets) : 0);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        if (error != nullptr) {
            state.SkipWithError(error);
            return;
        }
        const double idleMedian = Median(idle);
        const double duringMedian = Median(during);
        state.counters["floor_us"] = idleMedian * 1e6;
        state.counters["figure_us"] = duringMedian * 1e6;
        state.counters["ratio"] = idleMedian > 0 ? duringMedian / idleMedian : 0;
        state.counters["in_save"] =
            during.empty() ? 0.0 : static_cast<double>(during.size()) / static_cast<double>(during.size() + outside);
        state.counters["saves_per_s"] = elapsed > 0 ? static_cast<double>(saver.Sets()) / elapsed : 0;
        state.counters["gets"] = static_cast<double>(during.size());
        state.counters["failed"] = static_cast<double>(saver.Failed());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// The resident set size (VmRSS) or its peak (VmHWM) in bytes; -1 when it cannot be read.
double ResidentBytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return std::stod(line.substr(field.size() + 1)) * 1024.0;  // given in kB
        }
    }
    return -1;
}

// The program of BM_RssGrowth: starts the store on the file in its data folder, which holds
// `records` records, and prints its RSS growth and peak growth in bytes, or fails.
int RunRssGrowthChild(size_t records)
{
    const double rssBefore = ResidentBytes("VmRSS");
    const double peakBefore = ResidentBytes("VmHWM");
    DM::DevicePersistence store;
    if (!store.InitServer()) {
        std::fprintf(stderr, "InitServer failed\n");
        return 1;
    }
    for (size_t n = 0; n < kGrowthSets; ++n) {
        const size_t index = n % 2 == 0 ? n : records + n;  // a record replaced, a record added
        if (store.SetBoundDevice(DeviceKeyId(index), DeviceInfoText(index, 1)) != 0) {
            std::fprintf(stderr, "SetBoundDevice failed\n");
            return 1;
        }
    }
    const double rssAfter = ResidentBytes("VmRSS");
    const double peakAfter = ResidentBytes("VmHWM");
    if (rssBefore < 0 || peakBefore < 0 || rssAfter < 0 || peakAfter < 0) {
        std::fprintf(stderr, "/proc/self/status unreadable\n");
        return 1;
    }
    std::printf("%.0f %.0f\n", rssAfter - rssBefore, peakAfter - peakBefore);
    return 0;
}

// RSS growth beside the file's size, in a program of its own (see the top of the file).
void BM_RssGrowth(benchmark::State& state)
{
    constexpr double kMiB = 1024.0 * 1024.0;
    const size_t count = static_cast<size_t>(state.range(0));
    try {
        IsolatedEnvironment environment;  // the child inherits its data folder
        WriteDeviceDatabaseFile(environment.DeviceDbFile(), RecordsOf(count));
        std::vector<double> growths;
        std::vector<double> peaks;
        // Resolved here: in the shell that popen starts, /proc/self is the shell.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string command = "'" + self + "' " + kRssGrowthChild + " " + std::to_string(count);
        for (auto _ : state) {
            std::FILE* child = ::popen(command.c_str(), "r");
            double growth = -1;
            double peak = -1;
            const bool read = child != nullptr && std::fscanf(child, "%lf %lf", &growth, &peak) == 2;
            const bool ended = child != nullptr && ::pclose(child) == 0;
            if (!read || !ended) {
                state.SkipWithError("the RSS growth program failed");
                break;
            }
            growths.push_back(growth);
            peaks.push_back(peak);
        }
        if (growths.empty()) {
            return;
        }
        const double fileBytes = static_cast<double>(std::filesystem::file_size(environment.DeviceDbFile()));
        const double growth = Median(growths);
        state.counters["rss_MiB"] = growth / kMiB;
        state.counters["peak_MiB"] = Median(peaks) / kMiB;
        state.counters["file_MiB"] = fileBytes / kMiB;
        state.counters["ratio"] = fileBytes > 0 ? growth / fileBytes : 0;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

}  // namespace

BENCHMARK(BM_SetBoundDevice)->ArgName("records")->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime();
// A set of 10000 records takes a sixth of a second: the default half second of store time would
// give a repetition two or three pairs, too few for a steady ratio on a busy machine.
BENCHMARK(BM_SetBoundDevice)
    ->ArgName("records")
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);
BENCHMARK(BM_GetBoundDevice)->ArgName("records")->Arg(kQueryRecords)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_GetBoundDeviceList)
    ->ArgName("records")
    ->Arg(kQueryRecords)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
// Each iteration spans the saver's sets, so their count, not a time, bounds the run.
BENCHMARK(BM_GetDuringSave)
    ->ArgName("records")
    ->Arg(kQueryRecords)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(20);
// One program per iteration; each loads the records and saves them whole a few times.
BENCHMARK(BM_RssGrowth)->ArgName("records")->Arg(kGrowthRecords)->Unit(benchmark::kMillisecond)->Iterations(1);

namespace {

bool HasFlag(int argc, char** argv, const char* prefix)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<RatioGoal> Goals()
{
    const std::string query = "/records:" + std::to_string(kQueryRecords);
    return {
        {"BM_SetBoundDevice/records:10", 1.10},    {"BM_SetBoundDevice/records:1000", 1.05},
        {"BM_SetBoundDevice/records:10000", 1.05}, {"BM_GetBoundDevice" + query, 1.5},
        {"BM_GetBoundDeviceList" + query, 1.5},    {"BM_GetDuringSave" + query, 1.5},
    };
}

// The ratio reporter, with the errors of benchmarks whose figures it does not print itself.
class StoreReporter : public RatioReporter {
public:
    using RatioReporter::ErrorOf;
    using RatioReporter::RatioReporter;
};

// Prints the memory line of BM_RssGrowth (when it ran); returns 1 when it missed its goal or
// failed, else 0.
int PrintMemory(std::FILE* out, const StoreReporter& reporter)
{
    constexpr double kGoal = 2.5;
    const std::string name = "BM_RssGrowth/records:" + std::to_string(kGrowthRecords);
    if (const std::string* error = reporter.ErrorOf(name)) {
        std::fprintf(out, "memory %-35s failed: %s\n", name.c_str(), error->c_str());
        return 1;
    }
    double growth = 0;
    double file = 0;
    double ratio = 0;
    if (!reporter.Counter(name, "ratio", ratio)) {
        return 0;
    }
    reporter.Counter(name, "rss_MiB", growth);
    reporter.Counter(name, "file_MiB", file);
    const bool met = ratio > 0 && ratio <= kGoal;
    std::fprintf(out, "memory %-35s rss growth %9.3f MiB  file %9.3f MiB  ratio %.3fx (goal <= %.2fx) %s\n",
                 name.c_str(), growth, file, ratio, kGoal, met ? "met" : "MISSED");
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Verlo::SetSink([](const Verlo::LogLine&) {});
    if (argc == 3 && std::strcmp(argv[1], kRssGrowthChild) == 0) {
        return RunRssGrowthChild(static_cast<size_t>(std::strtoul(argv[2], nullptr, 10)));
    }

    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregatesOnly[] = "--benchmark_display_aggregates_only=true";
    if (!HasFlag(argc, argv, "--benchmark_repetitions")) {
        args.push_back(repetitions);
        if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) {
            args.push_back(interleaving);
        }
        if (!HasFlag(argc, argv, "--benchmark_display_aggregates_only") &&
            !HasFlag(argc, argv, "--benchmark_report_aggregates_only")) {
            args.push_back(aggregatesOnly);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }

    const bool terminal = ::isatty(STDOUT_FILENO) != 0;
    StoreReporter reporter(terminal ? benchmark::ConsoleReporter::OO_ColorTabular
                                    : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const int missed = reporter.PrintRatios(stdout, Goals()) + PrintMemory(stdout, reporter);
    std::fflush(stdout);
    benchmark::Shutdown();
    return missed == 0 ? 0 : 1;
}
