// store_bench: the device store's set, get and list beside their floor, the same SQLite work
// done directly with SQLiteCpp on an identical database, measured in the same run.
//
// How to run (a release-like build; the project's default build type is RelWithDebInfo):
//
//   cmake -S /work/main -B /work/main/build-bench -DDM_WERROR=ON
//   cmake --build /work/main/build-bench -j8 --target store_bench
//   /work/main/build-bench/bench/store/store_bench
//
// Without arguments it runs every benchmark 5 times in random order
// (--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true), shows the
// aggregates only, and ends with one "ratio" line per pair: the median of the store's figure,
// the median of its floor, their ratio and the goal (set <= 1.10x its floor at every size,
// get and list <= 1.5x). Any Google Benchmark flag may be given instead, for example
// --benchmark_filter=Set or --benchmark_repetitions=9; the exit status is 1 when a goal is
// missed. Run it on a quiet machine: a set is dominated by the file's fsync calls.
//
// What is measured:
// - BM_SetBoundDevice/records:N: DM::DevicePersistence::SetBoundDevice on a table of N
//   records (10, 1000, 10000) of about 1.2 KB of device-info JSON each; every iteration
//   replaces the next key id's record (in turn), which deletes, inserts and saves the whole
//   database to "<XDG_DATA_HOME>/Qorix/DeviceMgr/DeviceManager.db".
//   BM_SetFloor/records:N: the same delete, insert and whole-database backup (one step, in a
//   transaction) with SQLiteCpp on an in-memory database of the same PRAGMAs, tables and
//   rows, to a file of the same name in a folder of the same kind.
// - BM_GetBoundDevice, BM_GetBoundDeviceList at 1000 records beside BM_GetFloor and
//   BM_GetListFloor: the same SELECT statements with SQLiteCpp, prepared once.
// Each benchmark run starts from its own scratch folder below the temporary folder
// (XDG_DATA_HOME points there before the store starts) with a database file written from the
// records, which both sides load; the records are built once per size. The store's log
// lines go to a sink that drops them (they are still formatted unless VERLO_MIN_LEVEL is
// above 6).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "DevicePersistence.h"
#include "DeviceRecords.h"
#include "DirectDeviceDb.h"
#include "RatioReporter.h"
#include "ScratchDir.h"
#include "verlo/VerloPrint.h"

namespace {

constexpr size_t kQueryRecords = 1000;

std::string DbFileIn(const ScratchDir& folder)
{
    return folder.Str() + "/Qorix/DeviceMgr/DeviceManager.db";
}

void NoteDatabaseSize(benchmark::State& state, const std::string& filePath, const BenchRecords& records)
{
    std::error_code ignored;
    const auto bytes = std::filesystem::file_size(filePath, ignored);
    state.counters["db_KiB"] = ignored ? 0.0 : static_cast<double>(bytes) / 1024.0;
    state.counters["text_B"] = records.size() == 0 ? 0.0 : static_cast<double>(records.TextBytes()) / records.size();
}

// The store started as the service starts it, on a file that holds the records.
class StartedStore {
public:
    explicit StartedStore(const BenchRecords& records)
    {
        ::setenv("XDG_DATA_HOME", dataHome_.Str().c_str(), 1);
        WriteDeviceDatabaseFile(DbFile(), records);
        started_ = store_.InitServer();
    }

    bool Started() const { return started_; }
    DM::DevicePersistence& Store() { return store_; }
    std::string DbFile() const { return DbFileIn(dataHome_); }

private:
    ScratchDir dataHome_;
    DM::DevicePersistence store_;
    bool started_ = false;
};

// The floor's database, loaded from a file like the store's in a scratch folder of its own.
class LoadedFloor {
public:
    explicit LoadedFloor(const BenchRecords& records)
    {
        WriteDeviceDatabaseFile(DbFile(), records);
        db_ = std::make_unique<DirectDeviceDb>(DbFile());
    }

    DirectDeviceDb& Db() { return *db_; }
    std::string DbFile() const { return DbFileIn(folder_); }

private:
    ScratchDir folder_;
    std::unique_ptr<DirectDeviceDb> db_;
};

void BM_SetBoundDevice(benchmark::State& state)
{
    const BenchRecords& records = RecordsOf(static_cast<size_t>(state.range(0)));
    try {
        StartedStore started(records);
        if (!started.Started()) {
            state.SkipWithError("InitServer failed");
            return;
        }
        size_t next = 0;
        for (auto _ : state) {
            const size_t i = next++ % records.size();
            if (started.Store().SetBoundDevice(records.keyIds[i], records.texts[i]) != 0) {
                state.SkipWithError("SetBoundDevice failed");
                break;
            }
        }
        NoteDatabaseSize(state, started.DbFile(), records);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_SetFloor(benchmark::State& state)
{
    const BenchRecords& records = RecordsOf(static_cast<size_t>(state.range(0)));
    try {
        LoadedFloor floor(records);
        size_t next = 0;
        for (auto _ : state) {
            const size_t i = next++ % records.size();
            floor.Db().Set(records.keyIds[i], records.texts[i]);
        }
        NoteDatabaseSize(state, floor.DbFile(), records);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_GetBoundDevice(benchmark::State& state)
{
    const BenchRecords& records = RecordsOf(static_cast<size_t>(state.range(0)));
    try {
        StartedStore started(records);
        if (!started.Started()) {
            state.SkipWithError("InitServer failed");
            return;
        }
        size_t next = 0;
        for (auto _ : state) {
            const size_t i = next++ % records.size();
            std::string deviceInfo;
            if (started.Store().GetBoundDevice(records.keyIds[i], deviceInfo) != 0 ||
                deviceInfo.size() != records.texts[i].size()) {
                state.SkipWithError("GetBoundDevice failed");
                break;
            }
            benchmark::DoNotOptimize(deviceInfo.data());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_GetFloor(benchmark::State& state)
{
    const BenchRecords& records = RecordsOf(static_cast<size_t>(state.range(0)));
    try {
        LoadedFloor floor(records);
        size_t next = 0;
        for (auto _ : state) {
            const size_t i = next++ % records.size();
            std::string deviceInfo;
            if (!floor.Db().Get(records.keyIds[i], deviceInfo) || deviceInfo.size() != records.texts[i].size()) {
                state.SkipWithError("floor get failed");
                break;
            }
            benchmark::DoNotOptimize(deviceInfo.data());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_GetBoundDeviceList(benchmark::State& state)
{
    const BenchRecords& records = RecordsOf(static_cast<size_t>(state.range(0)));
    try {
        StartedStore started(records);
        if (!started.Started()) {
            state.SkipWithError("InitServer failed");
            return;
        }
        for (auto _ : state) {
            std::vector<std::string> deviceInfoList;
            if (started.Store().GetBoundDeviceList(deviceInfoList) != 0 || deviceInfoList.size() != records.size()) {
                state.SkipWithError("GetBoundDeviceList failed");
                break;
            }
            benchmark::DoNotOptimize(deviceInfoList.data());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_GetListFloor(benchmark::State& state)
{
    const BenchRecords& records = RecordsOf(static_cast<size_t>(state.range(0)));
    try {
        LoadedFloor floor(records);
        for (auto _ : state) {
            std::vector<std::string> deviceInfoList;
            floor.Db().List(deviceInfoList);
            if (deviceInfoList.size() != records.size()) {
                state.SkipWithError("floor list failed");
                break;
            }
            benchmark::DoNotOptimize(deviceInfoList.data());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void SetSizes(benchmark::internal::Benchmark* bench)
{
    bench->ArgName("records")->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void QuerySize(benchmark::internal::Benchmark* bench)
{
    bench->ArgName("records")->Arg(kQueryRecords)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_SetBoundDevice)->Apply(SetSizes);
BENCHMARK(BM_SetFloor)->Apply(SetSizes);
BENCHMARK(BM_GetBoundDevice)->Apply(QuerySize);
BENCHMARK(BM_GetFloor)->Apply(QuerySize);
BENCHMARK(BM_GetBoundDeviceList)->Apply(QuerySize);
BENCHMARK(BM_GetListFloor)->Apply(QuerySize);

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

std::vector<RatioPair> Pairs()
{
    std::vector<RatioPair> pairs;
    for (const char* size : {"10", "1000", "10000"}) {
        pairs.push_back({std::string("BM_SetBoundDevice/records:") + size, std::string("BM_SetFloor/records:") + size,
                         1.10});
    }
    const std::string query = "/records:" + std::to_string(kQueryRecords);
    pairs.push_back({"BM_GetBoundDevice" + query, "BM_GetFloor" + query, 1.5});
    pairs.push_back({"BM_GetBoundDeviceList" + query, "BM_GetListFloor" + query, 1.5});
    return pairs;
}

}  // namespace

int main(int argc, char** argv)
{
    Verlo::SetSink([](const Verlo::LogLine&) {});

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
    RatioReporter reporter(terminal ? benchmark::ConsoleReporter::OO_ColorTabular
                                    : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const int missed = reporter.PrintRatios(stdout, Pairs());
    std::fflush(stdout);
    benchmark::Shutdown();
    return missed == 0 ? 0 : 1;
}
