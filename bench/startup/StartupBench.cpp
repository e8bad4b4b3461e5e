// Start-up of the service with 1000 stored present devices, beside its floor.
//
// Figure: DM::DeviceDataMgr::GetInstance().Init() in-process over the no-op IPC stand-in, the
// database file holding 1000 present devices as an earlier session left them (connected,
// paired). Init() loads the file, opens the trusted-device list, clears the registry's device
// keys and rewrites every present device, saving the file once per device by design.
// Floor: the part of that work no implementation can skip: 1000 SetPresentDevice calls of the
// refreshed texts on a store opened over the same file.
//
// Each iteration measures both from the same restored file, the order alternating from one
// iteration to the next, after one untimed warm-up round of each. UnInit() and its save, the
// restoring copy, the check that Init() left the refreshed texts and the floor store's opening
// are outside the timing. The closing summary gives the medians of both figures over the
// repetitions and the median of the per-repetition ratios against the goal.
//
//   cmake --build <build> --target startup_bench && <build>/bench/startup/startup_bench
//
// The data lives below $TMPDIR (else /tmp): point TMPDIR at the disk to be measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DeviceDataMgr.h"
#include "DevicePersistence.h"
#include "IsolatedEnvironment.h"
#include "PresentDeviceTexts.h"
#include "qvfileutil/RegistryWriter.h"
#include "verlo/VerloPrint.h"

namespace {

constexpr int kDevices = 1000;
constexpr double kGoal = 1.1;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One private data folder, registry and (absent) session list for the whole run, with the
// seeded database file kept aside so that each iteration starts from the same file.
class StartupWorld {
public:
    StartupWorld() : texts_(MakePresentDeviceTexts(kDevices))
    {
        // A hive that holds the user's settings but no device keys and no
        // "DisableCordanePhoneReconnect": reconnection counts as disabled.
        const std::wstring brisel = Zel::RegistryWriter::CurrentUserSid() + L"\\SOFTWARE\\Orvane\\Quorix\\Brisel";
        ok_ = Zel::RegistryWriter::SetNumber(HKEY_CURRENT_USER, L"\\SOFTWARE\\Orvane\\Quorix\\Brisel",
                                             L"PCIsAuthorState", 0xE) &&
              Zel::RegistryWriter::SetText(HKEY_USERS, brisel, L"Version", L"1");
        {
            DM::DevicePersistence store;  // released before the service starts on the file
            ok_ = ok_ && store.InitServer();
            for (const auto& text : texts_) {
                ok_ = ok_ && store.SetPresentDevice(text.keyId, text.stored) == 0;
            }
        }
        std::error_code error;
        std::filesystem::copy_file(DbFile(), SeedFile(), std::filesystem::copy_options::overwrite_existing, error);
        ok_ = ok_ && !error;
        WarmUp();
    }

    bool Ok() const { return ok_; }
    const std::vector<PresentDeviceText>& Texts() const { return texts_; }

    bool RestoreSeed() const
    {
        std::error_code error;
        std::filesystem::copy_file(SeedFile(), DbFile(), std::filesystem::copy_options::overwrite_existing, error);
        return !error;
    }

    // The floor's own data folder with the seeded file: the service holds the server's lock of
    // its database file for the life of the process, so the floor works on an identical copy.
    std::string DataHome() const { return environment_.DataHome(); }
    std::string FloorDataHome() const { return (environment_ / "floor-data").string(); }
    bool RestoreSeedForFloor() const
    {
        const auto folder = environment_ / "floor-data/Qorix/DeviceMgr";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        std::filesystem::copy_file(SeedFile(), folder / "DeviceManager.db",
                                   std::filesystem::copy_options::overwrite_existing, error);
        return !error;
    }

    // Whether the file holds exactly the refreshed texts, one row each.
    bool HoldsRefreshedTexts() const
    {
        DM::DevicePersistence reader;
        std::vector<std::string> stored;
        if (!reader.InitClient() || reader.GetPresentDeviceList(stored) != 0) {
            return false;
        }
        std::vector<std::string> expected;
        for (const auto& text : texts_) {
            expected.push_back(text.refreshed);
        }
        std::sort(stored.begin(), stored.end());
        std::sort(expected.begin(), expected.end());
        return stored == expected;
    }

private:
    // One untimed round of each side, so that one-time work of the process (the first
    // instance, the trusted-device file, lazy bindings) falls outside the figures.
    void WarmUp();

    std::string DbFile() const { return environment_.DeviceDbFile(); }
    std::string SeedFile() const { return (environment_ / "seed.db").string(); }

    IsolatedEnvironment environment_;
    std::vector<PresentDeviceText> texts_;
    bool ok_ = false;
};

struct Repetition {
    double initSeconds;
    double floorSeconds;
};
std::vector<Repetition> repetitions;

// Kept out of line so that a profiler can tell the two measured parts apart.
__attribute__((noinline)) double TimeInit()
{
    auto& service = DM::DeviceDataMgr::GetInstance();
    const auto start = Clock::now();
    service.Init();
    const double seconds = SecondsSince(start);
    service.UnInit();
    return seconds;
}

__attribute__((noinline)) double TimeFloor(const StartupWorld& world)
{
    if (!world.RestoreSeedForFloor()) {
        return -1;
    }
    ::setenv("XDG_DATA_HOME", world.FloorDataHome().c_str(), 1);
    double seconds = -1;
    {
        DM::DevicePersistence store;
        if (store.InitServer()) {
            const auto start = Clock::now();
            for (const auto& text : world.Texts()) {
                store.SetPresentDevice(text.keyId, text.refreshed);
            }
            seconds = SecondsSince(start);
        }
    }
    ::setenv("XDG_DATA_HOME", world.DataHome().c_str(), 1);
    return seconds;
}

void StartupWorld::WarmUp()
{
    ok_ = ok_ && RestoreSeed() && TimeInit() >= 0 && HoldsRefreshedTexts() && RestoreSeed() && TimeFloor(*this) >= 0;
}

void BM_InitWithPresentDevices(benchmark::State& state)
{
    static StartupWorld world;
    if (!world.Ok()) {
        state.SkipWithError("seeding or the warm-up round failed");
        return;
    }
    // The order alternates across iterations and repetitions alike, so that neither side
    // always meets the file system in the state the other left.
    static bool initFirst = true;
    double initTotal = 0;
    double floorTotal = 0;
    for (auto _ : state) {
        double init = 0;
        double floor = 0;
        for (int step = 0; step < 2; ++step) {
            if (!world.RestoreSeed()) {
                state.SkipWithError("restoring the seeded database failed");
                return;
            }
            if ((step == 0) == initFirst) {
                init = TimeInit();
                if (!world.HoldsRefreshedTexts()) {
                    state.SkipWithError("Init() did not leave the refreshed texts");
                    return;
                }
            } else {
                floor = TimeFloor(world);
                if (floor < 0) {
                    state.SkipWithError("the floor's store did not open");
                    return;
                }
            }
        }
        initFirst = !initFirst;
        state.SetIterationTime(init);
        initTotal += init;
        floorTotal += floor;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floorTotal / iterations * 1e3;
    state.counters["ratio"] = floorTotal > 0 ? initTotal / floorTotal : 0;
    repetitions.push_back({initTotal / iterations, floorTotal / iterations});
}
BENCHMARK(BM_InitWithPresentDevices)
    ->ArgName("devices")
    ->Arg(kDevices)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // The service and the store log every step; the figures are about the work, not a terminal.
    Verlo::SetSink([](const Verlo::LogLine&) {});
    // Six repetitions, three in each order, unless the command line asks for another count (a
    // later flag wins).
    std::vector<char*> args(argv, argv + argc);
    char defaultRepetitions[] = "--benchmark_repetitions=6";
    args.insert(args.begin() + 1, defaultRepetitions);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (repetitions.empty()) {
        return 0;
    }
    std::vector<double> inits;
    std::vector<double> floors;
    std::vector<double> ratios;
    for (const auto& one : repetitions) {
        inits.push_back(one.initSeconds);
        floors.push_back(one.floorSeconds);
        ratios.push_back(one.floorSeconds > 0 ? one.initSeconds / one.floorSeconds : 0);
    }
    const double ratio = Median(ratios);
    const bool met = ratio > 0 && ratio <= kGoal;
    std::printf(
        "\nInit() with %d present devices beside its floor (%d SetPresentDevice calls), medians over %zu "
        "repetitions:\n  Init %.1f ms, floor %.1f ms, ratio %.3fx (goal <= %.2fx) %s\n",
        kDevices, kDevices, repetitions.size(), Median(inits) * 1e3, Median(floors) * 1e3, ratio, kGoal,
        met ? "met" : "MISSED");
    return 0;
}
