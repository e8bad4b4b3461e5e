// A request and its reply between two modules through the message service, beside its floor:
// the same frame bytes ping-ponged over Unix sockets through one relaying process.
//
// Round trip: module 101 posts message 1 to module 201 (another process); 201's handler posts
// the payload back with message 2; 101's reply handler notes the time and posts the next
// request. Throughput: 8 such module pairs at once. The floor's pairs are plain sockets
// through ipc_bench_helper relay. The summary at the end sets each figure beside its floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchWire.h"
#include "ChildProcess.h"
#include "DmProtocol.h"
#include "IsolatedEnvironment.h"
#include "tarn_ipc/TarnIpc.h"

namespace {

using Clock = std::chrono::steady_clock;

// Also passed to the helper processes, so both sides agree on the number of pairs; with 8, the
// senders are 101 to 108 and the echoes 201 to 208.
constexpr int kPairs = 8;
constexpr int32_t kFirstSender = 101;
constexpr int32_t kFirstEcho = 201;
// Must stay at or below 255, because FloorFrame writes it into a single header byte.
constexpr size_t kPayloadSize = 64;
constexpr int kBatch = 500;

// One sending module's chain of round trips, driven by its reply handler.
struct Chain {
    void* client = nullptr;
    std::string payload = std::string(kPayloadSize, 'p');
    int left = 0;
    // One time stamp is enough because a chain has at most one request in flight.
    Clock::time_point sent;
    std::vector<double> samples;  // microseconds
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    void Post()
    {
        CordaneIPCMessageItem item;
        InitCordaneIPCMessageItem(&item);
        // The position in chains picks the partner, so chain 3 posts to module 204. Post therefore
        // works only on elements of that array.
        item.toModuleId = kFirstEcho + static_cast<int32_t>(this - chains);
        item.msgId = benchwire::kRequestId;
        item.replyMsgId = benchwire::kReplyId;
        item.msgLen = static_cast<int32_t>(payload.size());
        item.msgData = payload.data();
        // Taken before the post, both to include its cost and because the reply handler, which
        // reads this value, may run before the call returns.
        sent = Clock::now();
        CordanePostIPCMessageClient(client, &item);
    }

    static Chain chains[kPairs];
};
Chain Chain::chains[kPairs];

// The reply is addressed to the sending module, which identifies the chain: 104 gives index 3.
void OnReply(CordaneIPCMessageItem* item)
{
    Chain& chain = Chain::chains[item->toModuleId - kFirstSender];
    const auto now = Clock::now();
    chain.samples.push_back(std::chrono::duration<double, std::micro>(now - chain.sent).count());
    // Posting the next request from within the handler keeps the chain going without waking the
    // benchmark thread; only the last reply of a batch does that.
    if (--chain.left > 0) {
        chain.Post();
        return;
    }
    // The samples are written without the lock. Setting done under it makes them visible to
    // RunIpc, which reads them only after seeing done under the same mutex.
    std::lock_guard<std::mutex> lock(chain.mutex);
    chain.done = true;
    chain.finished.notify_all();
}

// The service, the echo modules, the relay and the floor's echo, started once for the run.
class World {
public:
    // Built on first use, inside main, and so destroyed before Chain::chains, which its destructor
    // still needs.
    static World& Get()
    {
        static World world;
        return world;
    }

    bool ok = false;
    std::string relayPath;

    ~World()
    {
        // The clients are destroyed while the service still runs. A client is null when the
        // constructor gave up before reaching it.
        for (Chain& chain : Chain::chains) {
            if (chain.client != nullptr) {
                DestoryIPCMessageClient(chain.client);
            }
        }
        for (int fd : floorFds) {
            ::close(fd);
        }
        // The service is stopped last, after the processes that depend on it.
        for (ChildProcess* child : {&echo_, &floorEcho_, &relay_, &service_}) {
            child->Signal(SIGTERM);
            child->Wait();
        }
    }

    std::vector<int> floorFds;

private:
    World()
    {
        ::setenv("VERLO_MIN_LEVEL", "6", 1);
        const std::string log = (environment_ / "bench.log").string();
        relayPath = (environment_ / "relay.sock").string();
        const std::string pairs = std::to_string(kPairs);
        // IPC_BENCH_MSGSERVICE names another service binary to measure (today's, for a comparison).
        const char* other = std::getenv("IPC_BENCH_MSGSERVICE");
        const std::string serviceBinary = other != nullptr && *other != '\0' ? other : MSGSERVICE_BINARY;
        // Each step needs the one before it: the echo modules need the service, and the floor's
        // echo needs the relay's socket. Any failure returns with ok still false, and Measure then
        // skips every benchmark.
        if (!service_.Start(serviceBinary, {"--ready-fd", "1"}, log) || !service_.WaitReady() ||
            !echo_.Start(BENCH_HELPER_BINARY, {"echo", std::to_string(kFirstEcho), pairs}, log) || !echo_.WaitReady() ||
            !relay_.Start(BENCH_HELPER_BINARY, {"relay", relayPath, pairs}, log) || !relay_.WaitReady() ||
            !floorEcho_.Start(BENCH_HELPER_BINARY, {"floorecho", relayPath, pairs}, log)) {
            return;
        }
        for (int i = 0; i < kPairs; ++i) {
            const int fd = benchwire::Connect(relayPath, i, false);
            if (fd < 0) {
                return;
            }
            floorFds.push_back(fd);
        }
        // The floor's echo was started above without a wait; its readiness is awaited only after
        // this side's eight connections are made.
        if (!floorEcho_.WaitReady()) {
            return;
        }
        for (int i = 0; i < kPairs; ++i) {
            Chain& chain = Chain::chains[i];
            chain.client = CreateIPCMessageClient(kFirstSender + i, 0, 0, DM::kDmPipeName);
            if (chain.client == nullptr ||
                CordaneRegisterMessageCallback(chain.client, benchwire::kReplyId, OnReply) != 0) {
                return;
            }
        }
        ok = true;
    }

    IsolatedEnvironment environment_;
    ChildProcess service_;
    ChildProcess echo_;
    ChildProcess relay_;
    ChildProcess floorEcho_;
};

// Partial sorting is enough here. With an even count it takes the upper middle value, so {1, 2, 3,
// 4} gives 3; an empty list gives 0.
double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

struct Figures {
    double medianUs = 0;
    double perSecond = 0;
};
Figures ipcSingle, floorSingle, ipcMany, floorMany;

// Runs `batch` round trips on each of the first `pairs` chains at once; seconds taken.
double RunIpc(int pairs, int batch, std::vector<double>* samples)
{
    // Every chain is reset before the first post, because from then on the reply handlers change
    // these fields.
    for (int i = 0; i < pairs; ++i) {
        Chain& chain = Chain::chains[i];
        chain.samples.clear();
        chain.samples.reserve(static_cast<size_t>(batch));
        chain.left = batch;
        chain.done = false;
    }
    const auto start = Clock::now();
    for (int i = 0; i < pairs; ++i) {
        Chain::chains[i].Post();
    }
    for (int i = 0; i < pairs; ++i) {
        Chain& chain = Chain::chains[i];
        std::unique_lock<std::mutex> lock(chain.mutex);
        // The condition covers a chain that finished before this wait began, whose notification
        // would otherwise be missed.
        chain.finished.wait(lock, [&chain] { return chain.done; });
        samples->insert(samples->end(), chain.samples.begin(), chain.samples.end());
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string FloorFrame()
{
    std::string frame(benchwire::kHeaderSize, '\0');
    // Only this byte of the header is set; it holds the payload size, 64, and the rest stays zero.
    frame[28] = static_cast<char>(kPayloadSize);
    return frame + std::string(kPayloadSize, 'p');
}

double RunFloor(int pairs, int batch, std::vector<double>* samples)
{
    // Sized before the threads start, so each can keep a reference to its own element and add to
    // it without a lock.
    std::vector<std::vector<double>> perPair(static_cast<size_t>(pairs));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < pairs; ++i) {
        threads.emplace_back([i, batch, &perPair] {
            const int fd = World::Get().floorFds[static_cast<size_t>(i)];
            const std::string frame = FloorFrame();
            std::string back;
            auto reader = std::make_unique<benchwire::FrameReader>();
            auto& mine = perPair[static_cast<size_t>(i)];
            mine.reserve(static_cast<size_t>(batch));
            for (int n = 0; n < batch; ++n) {
                const auto sent = Clock::now();
                // A failed write or read ends this pair's thread early; the trips it completed
                // still count, and the missing ones lower the total.
                if (!benchwire::WriteAll(fd, frame.data(), frame.size()) || !reader->Read(fd, &back)) {
                    return;
                }
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (auto& mine : perPair) {
        samples->insert(samples->end(), mine.begin(), mine.end());
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One iteration is a whole batch: 8 pairs make 8 * 500 = 4000 trips, which in 0.05 s would be
// 80000 per second. The library may call a benchmark several times while it settles the iteration
// count; each call overwrites the figures, so the last one stays.
template <typename Run>
void Measure(benchmark::State& state, int pairs, Run run, Figures* figures)
{
    if (!World::Get().ok) {
        state.SkipWithError("benchmark processes did not start");
        return;
    }
    std::vector<double> samples;
    double seconds = 0;
    for (auto _ : state) {
        seconds += run(pairs, kBatch, &samples);
    }
    const double trips = static_cast<double>(samples.size());
    figures->medianUs = Median(samples);
    figures->perSecond = seconds > 0 ? trips / seconds : 0;
    state.SetItemsProcessed(static_cast<int64_t>(trips));
    state.counters["median_rtt_us"] = figures->medianUs;
    state.counters["round_trips_per_s"] = figures->perSecond;
}

void BM_RoundTrip_IpcService(benchmark::State& state)
{
    Measure(state, 1, RunIpc, &ipcSingle);
}
void BM_RoundTrip_Floor(benchmark::State& state)
{
    Measure(state, 1, RunFloor, &floorSingle);
}
void BM_Throughput8_IpcService(benchmark::State& state)
{
    Measure(state, kPairs, RunIpc, &ipcMany);
}
void BM_Throughput8_Floor(benchmark::State& state)
{
    Measure(state, kPairs, RunFloor, &floorMany);
}

BENCHMARK(BM_RoundTrip_Floor)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RoundTrip_IpcService)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Throughput8_Floor)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Throughput8_IpcService)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A floor left out by a filter stays 0, and this check then skips the summary instead of
    // dividing by it.
    if (floorSingle.medianUs > 0 && floorMany.perSecond > 0) {
        std::printf("\nmedian round trip: %.1f us via msgservice, %.1f us floor, ratio %.2f (goal <= 1.5)\n",
                    ipcSingle.medianUs, floorSingle.medianUs, ipcSingle.medianUs / floorSingle.medianUs);
        std::printf("8 modules at once: %.0f round trips/s via msgservice, %.0f floor, ratio %.2f (goal >= 0.8)\n",
                    ipcMany.perSecond, floorMany.perSecond, ipcMany.perSecond / floorMany.perSecond);
    }
    return 0;
}
