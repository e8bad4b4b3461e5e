// service_bench: a set request's round trip from a peer module to its answer, beside its floor,
// the store's own DM::DevicePersistence::SetBoundDevice on an identical database without IPC,
// measured in the same run.
//
// How to run (any build; a release-like one for figures worth quoting):
//
//   cmake --build /work/main/build-<name> -j8 --target service_bench
//   /work/main/build-<name>/bench/service/service_bench
//
// Without arguments it runs each benchmark 5 times, the repetitions in random order, and shows
// the aggregates; any Google Benchmark flag may be given instead (e.g. --benchmark_filter=Ipc).
//
// What is measured, at 10 and at 1000 stored records of about 1.2 KB of device-info JSON:
// - BM_StoreSetFloor: SetBoundDevice in this process on a DevicePersistence started as the
//   service starts it (InitServer) on a seeded "DeviceManager.db" of its own. Every iteration
//   replaces the next key id's record in turn: delete, insert, save of the whole file.
// - BM_IpcSetRoundTrip: the same sets, sent by one peer module as DeviceSetRequest to the
//   service (message service and dm-host with the library, child processes on their own
//   seeded file); each iteration posts one set and waits for its DeviceSetResponse.
//   Asynchronous calls (syncMsgId 0), so no answer is held back.
// - BM_SetPaired: one floor set and one round trip in turns, each timed on its own, on the
//   same key index; floor_us, trip_us and their ratio. The disk's fsync time drifts by tens of
//   percent over a run on a shared machine; taken in turns, the drift falls on both alike, so
//   this ratio is the steadier one. The summary judges the goals on both kinds of figures.
// - BM_IpcRefusedSetRoundTrip (10 records): the trip without the store's work, a set with an
//   empty text that the store refuses at once; the round trip's cost beyond the floor is
//   this plus what the host does around the store. The IPC benchmarks also count the CPU
//   time per set of the host (host_cpu_us) and of the message service (msgsvc_cpu_us; both
//   counted by the kernel in clock ticks, so coarse over short runs), and
//   the host's minor page faults per set (host_minflt); the floor counts its own (minflt).
// - BM_IpcSetEightPeers: eight peer modules, each on a thread of its own, each with one set in
//   flight at a time on keys of its own; items_per_second is the service's throughput.
// - BM_EightPeersBesideOne (1000 records): the eight peers' rate beside one peer's alone, in
//   turns: every iteration has a phase in which peer 0 alone sets kAloneSets records one after
//   another (one set in flight) and a phase in which all eight peers set kEachPeerSets records
//   each at once (PeerCrew), the order alternating. one_per_s and eight_per_s are the phases'
//   rates over the repetition, ratio the second over the first; the time is the eight-peer
//   phase's. Taken in turns, the disk's and the machine's drift falls on both alike.
// The summary sets each figure beside its floor: round trip / floor (goals: at most 1.5 at 10
// records, 1.15 at 1000), eight-peer throughput / the floor's sequential rate (goal: at
// least 0.8), and at 1000 records eight peers' rate / one peer's rate alone (goal: at least
// 3), both from BM_IpcSetEightPeers beside BM_IpcSetRoundTrip and from BM_EightPeersBesideOne;
// and it counts sets that got no answer or a failure (goal: none). The exit status is 1 when
// a goal is missed.
//
// Logging: this process drops its own log lines (a sink that discards them; they are still
// formatted); the host writes its lines to a file in its scratch folder, at the level that
// VERLO_MIN_LEVEL gives (default: all). Run with VERLO_MIN_LEVEL=7 to take logging out of
// both sides.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DevicePersistence.h"
#include "DeviceRecords.h"
#include "DmStatus.h"
#include "PeerCrew.h"
#include "IsolatedEnvironment.h"
#include "RatioSummary.h"
#include "ServiceUnderBench.h"
#include "verlo/VerloPrint.h"

namespace {

const std::vector<size_t> kSizes {10, 1000};
constexpr size_t kPeersRecords = 1000;
constexpr double kPeersGoal = 3.0;
constexpr size_t kAloneSets = 16;
constexpr size_t kEachPeerSets = 8;

// The store as the service starts it, in this process, on a seeded file of its own.
class FloorStore {
public:
    explicit FloorStore(size_t records)
    {
        WriteDeviceDatabaseFile(environment_.DeviceDbFile(), RecordsOf(records));
        started_ = store_.InitServer();
    }
    bool Started() const { return started_; }
    DM::DevicePersistence& Store() { return store_; }

private:
    IsolatedEnvironment environment_;
    DM::DevicePersistence store_;
    bool started_ = false;
};

// What every benchmark of one size works on: the same keys and texts on both sides.
struct SizeFixture {
    std::vector<std::string> keys;
    std::vector<std::string> texts;
    std::unique_ptr<FloorStore> floor;
    std::unique_ptr<ServiceUnderBench> service;
};

std::map<size_t, SizeFixture>& Fixtures()
{
    static std::map<size_t, SizeFixture> fixtures;
    return fixtures;
}

std::atomic<long> failedSets {0};

double OwnMinorFaults()
{
    rusage use {};
    ::getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_minflt);
}

void BM_StoreSetFloor(benchmark::State& state)
{
    SizeFixture& fixture = Fixtures().at(static_cast<size_t>(state.range(0)));
    const double faultsBefore = OwnMinorFaults();
    size_t next = 0;
    for (auto _ : state) {
        const size_t at = next++ % fixture.keys.size();
        if (fixture.floor->Store().SetBoundDevice(fixture.keys[at], fixture.texts[at]) != 0) {
            failedSets++;
            state.SkipWithError("the store refused a set");
            break;
        }
    }
    state.counters["minflt"] = (OwnMinorFaults() - faultsBefore) /
                               static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.SetItemsProcessed(state.iterations());
}

// CPU time per set of the host and of the message service, beside this process's own CPU
// time that Google Benchmark reports.
struct ServiceUse {
    double hostCpu;
    double serviceCpu;
    double hostFaults;
};

ServiceUse UseOf(const ServiceUnderBench& service)
{
    return ServiceUse {service.HostCpuSeconds(), service.ServiceCpuSeconds(), service.HostMinorFaults()};
}

void NoteServiceUse(benchmark::State& state, const ServiceUnderBench& service, const ServiceUse& before)
{
    const double sets = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const ServiceUse after = UseOf(service);
    state.counters["host_cpu_us"] = (after.hostCpu - before.hostCpu) * 1e6 / sets;
    state.counters["msgsvc_cpu_us"] = (after.serviceCpu - before.serviceCpu) * 1e6 / sets;
    state.counters["host_minflt"] = (after.hostFaults - before.hostFaults) / sets;
}

void BM_IpcSetRoundTrip(benchmark::State& state)
{
    SizeFixture& fixture = Fixtures().at(static_cast<size_t>(state.range(0)));
    SetPeer& peer = fixture.service->Peer(0);
    const ServiceUse before = UseOf(*fixture.service);
    size_t next = 0;
    for (auto _ : state) {
        const size_t at = next++ % fixture.keys.size();
        if (peer.RoundTrip(fixture.keys[at], fixture.texts[at]) != 0) {
            failedSets++;
            state.SkipWithError("a set got no answer or a failure");
            break;
        }
    }
    NoteServiceUse(state, *fixture.service, before);
    state.SetItemsProcessed(state.iterations());
}

// Floor and round trip in turns, one of each per iteration on the same key index, each timed
// on its own: both meet the disk in the same state, so its drift cancels out of the ratio.
void BM_SetPaired(benchmark::State& state)
{
    SizeFixture& fixture = Fixtures().at(static_cast<size_t>(state.range(0)));
    SetPeer& peer = fixture.service->Peer(0);
    using Clock = std::chrono::steady_clock;
    Clock::duration floor {};
    Clock::duration trip {};
    size_t next = 0;
    for (auto _ : state) {
        const size_t at = next++ % fixture.keys.size();
        const auto start = Clock::now();
        const int floorResult = fixture.floor->Store().SetBoundDevice(fixture.keys[at], fixture.texts[at]);
        const auto between = Clock::now();
        const int tripResult = peer.RoundTrip(fixture.keys[at], fixture.texts[at]);
        const auto end = Clock::now();
        if (floorResult != 0 || tripResult != 0) {
            failedSets++;
            state.SkipWithError("a set failed or got no answer");
            break;
        }
        floor += between - start;
        trip += end - between;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    const double sets = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["floor_us"] = std::chrono::duration<double, std::micro>(floor).count() / sets;
    state.counters["trip_us"] = std::chrono::duration<double, std::micro>(trip).count() / sets;
    state.counters["ratio"] =
        floor.count() > 0 ? static_cast<double>(trip.count()) / static_cast<double>(floor.count()) : 0;
}

// What the trip costs without the store's work: a set with an empty text, which the store
// refuses before it changes or saves anything (kStatusAddFailed).
void BM_IpcRefusedSetRoundTrip(benchmark::State& state)
{
    SizeFixture& fixture = Fixtures().at(static_cast<size_t>(state.range(0)));
    SetPeer& peer = fixture.service->Peer(0);
    const ServiceUse before = UseOf(*fixture.service);
    for (auto _ : state) {
        if (peer.RoundTrip(fixture.keys[0], std::string()) != DM::kStatusAddFailed) {
            state.SkipWithError("a refused set got no answer or another one");
            break;
        }
    }
    NoteServiceUse(state, *fixture.service, before);
}

void BM_IpcSetEightPeers(benchmark::State& state)
{
    SizeFixture& fixture = Fixtures().at(static_cast<size_t>(state.range(0)));
    const int peerIndex = state.thread_index();
    SetPeer& peer = fixture.service->Peer(peerIndex);
    // This peer's keys: peerIndex, peerIndex + 8, ... so that no two peers set one key.
    std::vector<size_t> mine;
    for (size_t at = static_cast<size_t>(peerIndex); at < fixture.keys.size(); at += ServiceUnderBench::kPeers) {
        mine.push_back(at);
    }
    size_t next = 0;
    long failed = 0;
    for (auto _ : state) {
        const size_t at = mine[next++ % mine.size()];
        if (peer.RoundTrip(fixture.keys[at], fixture.texts[at]) != 0) {
            ++failed;
        }
    }
    failedSets += failed;
    state.counters["failed"] = benchmark::Counter(static_cast<double>(failed));
    state.SetItemsProcessed(state.iterations());
}

// Eight peers at once beside one peer alone, in turns (see the top of the file).
void BM_EightPeersBesideOne(benchmark::State& state)
{
    SizeFixture& fixture = Fixtures().at(static_cast<size_t>(state.range(0)));
    PeerCrew crew(*fixture.service, fixture.keys, fixture.texts);
    SetPeer& alone = fixture.service->Peer(0);
    using Clock = std::chrono::steady_clock;
    Clock::duration oneTime {};
    Clock::duration eightTime {};
    double oneSets = 0;
    double eightSets = 0;
    long failed = 0;
    size_t next = 0;
    bool eightFirst = false;
    for (auto _ : state) {
        Clock::duration eightPhase {};
        for (int side = 0; side < 2; ++side) {
            const bool eight = (side == 0) == eightFirst;
            const auto start = Clock::now();
            if (eight) {
                failed += crew.Run(kEachPeerSets);
            } else {
                for (size_t n = 0; n < kAloneSets; ++n) {
                    const size_t at = next++ % fixture.keys.size();
                    if (alone.RoundTrip(fixture.keys[at], fixture.texts[at]) != 0) {
                        ++failed;
                    }
                }
            }
            const Clock::duration took = Clock::now() - start;
            if (eight) {
                eightPhase = took;
                eightTime += took;
                eightSets += static_cast<double>(kEachPeerSets * ServiceUnderBench::kPeers);
            } else {
                oneTime += took;
                oneSets += static_cast<double>(kAloneSets);
            }
        }
        eightFirst = !eightFirst;
        state.SetIterationTime(std::chrono::duration<double>(eightPhase).count());
    }
    failedSets += failed;
    const double oneSeconds = std::chrono::duration<double>(oneTime).count();
    const double eightSeconds = std::chrono::duration<double>(eightTime).count();
    const double onePerSecond = oneSeconds > 0 ? oneSets / oneSeconds : 0;
    const double eightPerSecond = eightSeconds > 0 ? eightSets / eightSeconds : 0;
    state.counters["one_per_s"] = onePerSecond;
    state.counters["eight_per_s"] = eightPerSecond;
    state.counters["ratio"] = onePerSecond > 0 ? eightPerSecond / onePerSecond : 0;
    state.counters["failed"] = static_cast<double>(failed);
    double textBytes = 0;
    for (const std::string& text : fixture.texts) {
        textBytes += static_cast<double>(text.size());
    }
    state.counters["text_B"] = textBytes / static_cast<double>(std::max<size_t>(fixture.texts.size(), 1));
}

void Register()
{
    for (auto* bench : {benchmark::RegisterBenchmark("BM_StoreSetFloor", BM_StoreSetFloor),
                        benchmark::RegisterBenchmark("BM_IpcSetRoundTrip", BM_IpcSetRoundTrip)}) {
        bench->ArgName("records")->Arg(10)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
    }
    benchmark::RegisterBenchmark("BM_SetPaired", BM_SetPaired)
        ->ArgName("records")
        ->Arg(10)
        ->Arg(1000)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("BM_IpcRefusedSetRoundTrip", BM_IpcRefusedSetRoundTrip)
        ->ArgName("records")
        ->Arg(10)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_IpcSetEightPeers", BM_IpcSetEightPeers)
        ->ArgName("records")
        ->Arg(10)
        ->Arg(1000)
        ->Threads(ServiceUnderBench::kPeers)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark("BM_EightPeersBesideOne", BM_EightPeersBesideOne)
        ->ArgName("records")
        ->Arg(static_cast<int64_t>(kPeersRecords))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
}

// One line per figure beside its floor; the number of goals missed.
int PrintSummary(const RatioSummary& summary)
{
    int missed = 0;
    std::printf("\nsummary (medians of the repetitions)\n");
    for (const size_t size : kSizes) {
        const std::string records = "/records:" + std::to_string(size);
        double floor = 0;
        double roundTrip = 0;
        if (!summary.Seconds("BM_StoreSetFloor" + records, floor)) {
            continue;
        }
        std::printf("floor        records:%-5zu SetBoundDevice %9.1f us  (%.0f sets/s)\n", size, floor * 1e6,
                    1.0 / floor);
        if (summary.Seconds("BM_IpcSetRoundTrip" + records, roundTrip)) {
            const double goal = size <= 10 ? 1.5 : 1.15;
            const double ratio = roundTrip / floor;
            const bool met = ratio <= goal;
            missed += met ? 0 : 1;
            std::printf("round trip   records:%-5zu %9.1f us  ratio %.3fx the floor  (goal <= %.2fx: %s)\n", size,
                        roundTrip * 1e6, ratio, goal, met ? "met" : "MISSED");
        }
        double pairedFloor = 0;
        double pairedTrip = 0;
        double pairedRatio = 0;
        if (summary.Counter("BM_SetPaired" + records, "ratio", pairedRatio) &&
            summary.Counter("BM_SetPaired" + records, "floor_us", pairedFloor) &&
            summary.Counter("BM_SetPaired" + records, "trip_us", pairedTrip)) {
            const double goal = size <= 10 ? 1.5 : 1.15;
            const bool met = pairedRatio <= goal;
            missed += met ? 0 : 1;
            std::printf(
                "in turns     records:%-5zu floor %9.1f us, round trip %9.1f us  ratio %.3fx  (goal <= %.2fx: %s)\n",
                size, pairedFloor, pairedTrip, pairedRatio, goal, met ? "met" : "MISSED");
        }
        double rate = 0;
        if (summary.Counter("BM_IpcSetEightPeers" + records + "/threads:8", "items_per_second", rate)) {
            const double ratio = rate * floor;
            const bool met = ratio >= 0.8;
            missed += met ? 0 : 1;
            std::printf("eight peers  records:%-5zu %9.0f sets/s  ratio %.3fx the floor's rate  (goal >= 0.80x: %s)\n",
                        size, rate, ratio, met ? "met" : "MISSED");
        }
    }
    const std::string peersRecords = "/records:" + std::to_string(kPeersRecords);
    double eightRate = 0;
    double aloneSeconds = 0;
    if (summary.Counter("BM_IpcSetEightPeers" + peersRecords + "/threads:8", "items_per_second", eightRate) &&
        summary.Seconds("BM_IpcSetRoundTrip" + peersRecords, aloneSeconds) && aloneSeconds > 0) {
        const double ratio = eightRate * aloneSeconds;
        const bool met = ratio >= kPeersGoal;
        missed += met ? 0 : 1;
        std::printf(
            "eight/one    records:%-5zu eight peers %6.0f sets/s, one peer %6.0f sets/s  ratio %.3fx  (goal >= %.2fx: "
            "%s)\n",
            kPeersRecords, eightRate, 1.0 / aloneSeconds, ratio, kPeersGoal, met ? "met" : "MISSED");
    }
    double onePerSecond = 0;
    double eightPerSecond = 0;
    double peersRatio = 0;
    if (summary.Counter("BM_EightPeersBesideOne" + peersRecords, "ratio", peersRatio) &&
        summary.Counter("BM_EightPeersBesideOne" + peersRecords, "one_per_s", onePerSecond) &&
        summary.Counter("BM_EightPeersBesideOne" + peersRecords, "eight_per_s", eightPerSecond)) {
        const bool met = peersRatio >= kPeersGoal;
        missed += met ? 0 : 1;
        std::printf(
            "eight/one in turns records:%-5zu eight peers %6.0f sets/s, one peer %6.0f sets/s  ratio %.3fx  (goal >= "
            "%.2fx: %s)\n",
            kPeersRecords, eightPerSecond, onePerSecond, peersRatio, kPeersGoal, met ? "met" : "MISSED");
    }
    double trip = 0;
    if (summary.Seconds("BM_IpcRefusedSetRoundTrip/records:10", trip)) {
        std::printf("trip alone   (a set the store refuses at once)  %9.1f us\n", trip * 1e6);
    }
    const long failed = failedSets.load();
    std::printf("sets without answer or failed: %ld  (goal 0: %s)\n", failed, failed == 0 ? "met" : "MISSED");
    return missed + (failed == 0 ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv)
{
    Verlo::SetSink([](const Verlo::LogLine&) {});
    // Without arguments: repetitions in random order, so that the disk's drift over the run
    // falls on figure and floor alike.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    if (argc == 1) {
        args.insert(args.end(), {repetitions, interleave, aggregatesOnly});
    }
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    int sizeIndex = 0;
    for (const size_t size : kSizes) {
        SizeFixture& fixture = Fixtures()[size];
        for (size_t at = 0; at < size; ++at) {
            fixture.keys.push_back(DeviceKeyId(at));
            fixture.texts.push_back(DeviceInfoText(at, 1));
        }
        fixture.floor = std::make_unique<FloorStore>(size);
        fixture.service = std::make_unique<ServiceUnderBench>(size, sizeIndex++);
        if (!fixture.floor->Started() || !fixture.service->Error().empty()) {
            std::fprintf(stderr, "service_bench: records:%zu could not be set up: %s\n", size,
                         fixture.floor->Started() ? fixture.service->Error().c_str() : "the floor store did not start");
            Fixtures().clear();
            return 1;
        }
    }
    Register();
    // Colours only on a terminal.
    RatioSummary summary(::isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_ColorTabular
                                                      : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&summary);
    const int missed = PrintSummary(summary);
    Fixtures().clear();
    benchmark::Shutdown();
    return missed == 0 ? 0 : 1;
}
