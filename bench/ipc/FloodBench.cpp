// What one peer that sends too much costs the others, through the real message service and
// host, beside the same figures without it:
//   - During a full-speed flood of valid sets from one peer, how many of the flooder's sets the
//     host answers between a well-behaved peer's set and that set's answer (the flooder's sets
//     are numbered; its answers carry the number), and the well-behaved set's latency, beside
//     its latency without the flood. Goal: at most 64 at the median, 256 at the 99th percentile.
//   - With 200 connections each holding back most of a large frame, and with 5000 idle greeted
//     connections: how much the service's resident memory grew, beside what its own accounting
//     says it holds (SIGUSR1 logs it). Goal: at most 1.5 times.
//   - For each attack on the service's rules (hoarders at the total, subscriptions at the total,
//     trickling frames, a slow host beside a flooder that never reads, a reading client posted
//     from the side, a flooder that reconnects, posts to a thousand absent ids): a well-behaved
//     set's latency, median and p99, beside its latency without the attack in the same run, and
//     how much the service's resident memory grew beside its total cap. Goal: p99 at most 1 s
//     (the slow host: its stop plus 1 s), growth at most 1.5 times the cap.
// IPC_BENCH_MSGSERVICE names another service binary to measure (today's, for a comparison).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DeviceTableMessages.h"
#include "DmProtocol.h"
#include "IsolatedEnvironment.h"
#include "MessageParcel.h"
#include "RawPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using ipctest::Frame;
using ipctest::RawConnection;
using ipctest::SendAll;
namespace wire = tarn_ipc::wire;

// The replies the sets ask for carry kAnswer as their message id and the set's number as their
// sync id, so a reader can tell which set an answer belongs to.
constexpr int32_t kCalmId = 0xa00101;
constexpr int32_t kFlooderId = 0xa00201;
constexpr int32_t kAnswer = 0xa0f200;

// An unset variable and an empty one both fall back to the built-in MSGSERVICE_BINARY path.
std::string ServiceBinary()
{
    const char* other = std::getenv("IPC_BENCH_MSGSERVICE");
    return other != nullptr && *other != '\0' ? other : MSGSERVICE_BINARY;
}

// Reads in chunks until fread gives nothing, because files under /proc do not report their size
// beforehand. A file that cannot be opened yields an empty string, which callers treat as text
// that has not appeared yet.
std::string ReadText(const std::string& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
            text.append(buffer, got);
        }
        std::fclose(file);
    }
    return text;
}

// The kernel gives VmRSS in kB, so "VmRSS:   5120 kB" becomes 5120 * 1024 = 5242880 bytes; the 6
// skips the label and strtoull skips the blanks. The result is 0 when the line is not there, as
// for a process that has gone.
size_t ResidentBytes(pid_t pid)
{
    const std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
}

// The payload is serialized first because the header has to state its exact size. With prefix
// "calm-" and seq 7 the key id is "calm-7" and the info {"seq":7}; the prefixes keep the two
// peers' records apart even where their numbers coincide.
std::string SetFrame(int32_t from, int32_t seq, const char* prefix)
{
    auto parcel = std::make_shared<DM::MessageParcel>(4096);
    DM::DeviceSetRequest request;
    request.SetKeyId(prefix + std::to_string(seq));
    request.SetDeviceInfo("{\"seq\":" + std::to_string(seq) + "}");
    request.Serialize(parcel);
    const std::string payload(parcel->GetData(), static_cast<size_t>(parcel->GetDataSize()));
    return Frame(wire::FrameType::kPost, from, DM::kDmModuleId, DM::kMsgSetBoundDevice,
                 static_cast<uint32_t>(payload.size()), kAnswer, seq) +
           payload;
}

// Sorts its own copy, so the caller's order is kept. The index is rounded down and clamped to the
// last element: 50 values at 0.5 give index 25, and 60 values at 0.99 give 59, the largest. An
// empty list gives -1.
double Percentile(std::vector<double> values, double at)
{
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(at * static_cast<double>(values.size())))];
}

// The service (and the host, when wanted) in a private world, for one measurement.
class World {
public:
    explicit World(const std::vector<std::string>& args, bool host)
    {
        ::setenv("VERLO_MIN_LEVEL", "5", 1);
        // The soft descriptor limit is raised to the hard one before the service starts, since a
        // child inherits it. Each of the 5000 idle connections takes one descriptor here and
        // another in the service.
        rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::filesystem::create_directories(environment_.RegistryRoot());
        log_ = (environment_ / "service.log").string();
        // Descriptor 1 is the child's standard output; WaitReady returns once readiness has been
        // reported or has failed.
        std::vector<std::string> all {"--ready-fd", "1"};
        all.insert(all.end(), args.begin(), args.end());
        ok = service_.Start(ServiceBinary(), all, log_) && service_.WaitReady();
        if (ok && host) {
            ok = host_.Start(DM_HOST_BINARY, {}, (environment_ / "host.log").string());
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            // The host's readiness is read from its log, so this text must match the line the host
            // writes. If it does not show up within 30 s, ok turns false and the benchmark is
            // skipped.
            while (ok && ReadText((environment_ / "host.log").string()).find("running; stop with Ctrl-C") ==
                             std::string::npos) {
                ok = Clock::now() < deadline;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    ~World()
    {
        // The host goes first, while the service it talks to is still up. Signal and Wait are
        // called here even in the memory runs, where host_ was never started.
        host_.Signal(SIGKILL);
        host_.Wait();
        service_.Signal(SIGTERM);
        service_.Wait();
    }

    std::string Socket() const { return environment_.RunDir() + "/QvDistributedMainService.sock"; }
    pid_t ServicePid() const { return service_.Pid(); }
    pid_t HostPid() const { return host_.Pid(); }
    std::string Log() const { return ReadText(log_); }

    // What the service says it holds, asked by SIGUSR1; 0 when it does not say.
    size_t Accounted()
    {
        // The log keeps earlier reports, so finding the line is not enough: the count before the
        // signal is compared with the count after it, and rfind then takes the newest. A line with
        // "Holding 4096" gives 4096.
        const std::string line = "Holding ";
        const size_t before = CountOf(Log(), line);
        service_.Signal(SIGUSR1);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (CountOf(Log(), line) == before && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const std::string log = Log();
        const size_t at = log.rfind(line);
        return at == std::string::npos ? 0 : std::strtoull(log.c_str() + at + line.size(), nullptr, 10);
    }

    // Callers must check this before they use the socket or the pid; it turns true only when every
    // process that was asked for is ready.
    bool ok = false;

private:
    static size_t CountOf(const std::string& text, const std::string& part)
    {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    // Declared first, so that it exists before the paths taken from it and is destroyed after the
    // child processes' objects.
    IsolatedEnvironment environment_;
    std::string log_;
    ChildProcess service_;
    ChildProcess host_;
};

// A figure of -1 means that nothing was measured, for example because a filter left the benchmark
// out.
struct FloodFigures {
    double servedMedian = -1;
    double servedP99 = -1;
    double calmMedianMs = -1;
    double calmAloneMs = -1;
    int unanswered = 0;
    int flooderSent = 0;
};
// Kept outside the benchmark because main prints it after the library has shut down.
FloodFigures flood;

// Sends sets one at a time, each after the last one's answer; the latency of each in ms, and
// -1 for one not answered within `patience`.
double CalmSet(RawConnection& calm, int32_t seq, std::chrono::milliseconds patience)
{
    const auto sent = Clock::now();
    if (!SendAll(calm.Fd(), SetFrame(kCalmId, seq, "calm-"))) {
        return -1;
    }
    for (;;) {
        // The time left is counted from the sending, so other frames cannot stretch the wait: with
        // a patience of 3000 ms, a stray frame at 2900 ms leaves 100 ms for the next read. Less
        // than a whole millisecond truncates to 0 and ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(sent + patience - Clock::now());
        wire::FrameHeader header;
        std::string payload;
        if (left.count() <= 0 || !calm.ReadFrame(&header, &payload, static_cast<int>(left.count()))) {
            return -1;
        }
        // An answer to an earlier set that was given up carries another number, so it is read and
        // passed over here.
        if (header.msgId == kAnswer && header.syncMsgId == seq) {
            return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        }
    }
}

void BM_FloodOfSets(benchmark::State& state)
{
    for (auto _ : state) {
        World world({}, true);
        if (!world.ok) {
            state.SkipWithError("service or host did not start");
            return;
        }
        // Both connections are declared after the world and so close before its processes are
        // stopped.
        RawConnection calm(world.Socket());
        RawConnection flooder(world.Socket());
        if (!calm.Greet(kCalmId) || !flooder.Greet(kFlooderId)) {
            state.SkipWithError("greeting failed");
            return;
        }
        // The baseline is taken while the flooder is connected and greeted but has sent no sets,
        // so the two latencies differ by the flood and not by the number of connections.
        std::vector<double> alone;
        for (int32_t seq = 1; seq <= 50; ++seq) {
            alone.push_back(CalmSet(calm, seq, std::chrono::milliseconds(5000)));
        }
        flood.calmAloneMs = Percentile(alone, 0.5);

        // These three are all that the threads share: the reader raises newestAnswered, the writer
        // sets sent, and this thread sets stop.
        std::atomic<int32_t> newestAnswered {0};
        std::atomic<bool> stop {false};
        std::atomic<int> sent {0};
        std::thread reader([&] {
            while (!stop) {
                wire::FrameHeader header;
                std::string payload;
                // The 100 ms limit lets the loop look at stop again even when no answers arrive.
                if (flooder.ReadFrame(&header, &payload, 100) && header.msgId == kAnswer) {
                    // Raises the value to the highest number seen and never lowers it, so an
                    // answer out of order cannot make the count run backwards. A failed exchange
                    // reloads seen, and the loop ends once the stored number is at least as high.
                    int32_t seen = newestAnswered;
                    while (header.syncMsgId > seen && !newestAnswered.compare_exchange_weak(seen, header.syncMsgId)) {
                    }
                }
            }
        });
        std::thread writer([&] {
            int32_t seq = 0;
            while (!stop) {
                // Sending 32 sets in one write keeps the flood dense. The counter moves only after
                // a whole batch has gone out, so sent is a multiple of 32, and a batch cut short
                // by the shutdown is not counted.
                std::string batch;
                for (int i = 0; i < 32; ++i) {
                    batch += SetFrame(kFlooderId, ++seq, "flood-");
                }
                if (!SendAll(flooder.Fd(), batch)) {
                    return;
                }
                sent = seq;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the flood is in full swing
        std::vector<double> served;
        std::vector<double> latency;
        flood.unanswered = 0;
        // Sixty sets, the number main prints. Starting at 100 keeps clear of the baseline's 1 to
        // 50, so no late answer from there can match.
        for (int32_t seq = 100; seq < 160; ++seq) {
            // Read before the set goes out; the difference afterwards is the flooder's progress
            // meanwhile. From 4000 before to 4040 after counts as 40.
            const int32_t before = newestAnswered;
            const double ms = CalmSet(calm, seq, std::chrono::milliseconds(3000));
            // An unanswered set is only counted; it adds nothing to the latency or served figures,
            // so these describe answered sets alone and must be read beside unanswered.
            if (ms < 0) {
                ++flood.unanswered;
                continue;
            }
            latency.push_back(ms);
            served.push_back(static_cast<double>(newestAnswered - before));
        }
        // The order matters: stop is set first, then the shutdown wakes a thread blocked on the
        // socket, and only then can the joins be sure to return. Both threads use this scope's
        // locals by reference, so they must end before it does.
        stop = true;
        ::shutdown(flooder.Fd(), SHUT_RDWR);
        writer.join();
        reader.join();
        flood.flooderSent = sent;
        flood.servedMedian = Percentile(served, 0.5);
        flood.servedP99 = Percentile(served, 0.99);
        flood.calmMedianMs = Percentile(latency, 0.5);
        state.counters["served_between_median"] = flood.servedMedian;
        state.counters["served_between_p99"] = flood.servedP99;
        state.counters["calm_ms_flood"] = flood.calmMedianMs;
        state.counters["calm_ms_alone"] = flood.calmAloneMs;
        state.counters["unanswered"] = flood.unanswered;
    }
}

struct MemoryFigures {
    double growth = 0;
    double accounted = 0;
};
MemoryFigures partial, idle;

// Starts only the service. The probe connects before the first readings, so its own cost falls
// into the baseline and the growth belongs to the held connections.
void MeasureMemory(benchmark::State& state, const std::vector<std::string>& args, size_t connections, bool holdFrame,
                   MemoryFigures* figures)
{
    for (auto _ : state) {
        World world(args, false);
        if (!world.ok) {
            state.SkipWithError("service did not start");
            return;
        }
        RawConnection probe(world.Socket());
        probe.Greet(1);
        const size_t accountedBefore = world.Accounted();
        const size_t before = ResidentBytes(world.ServicePid());
        // The header announces kMaxPayload bytes but one fewer follows, so the frame can never
        // complete, however much of it the service accepts.
        const std::string frame =
            Frame(wire::FrameType::kPublish, 0, 0, 99, wire::kMaxPayload) + std::string(wire::kMaxPayload - 1, 'b');
        std::vector<std::unique_ptr<RawConnection>> held;
        for (size_t i = 0; i < connections; ++i) {
            held.push_back(std::make_unique<RawConnection>(world.Socket()));
            // The ids run from 1000 upwards, to 5999 for 5000 connections, clear of the probe's id
            // 1.
            if (!held.back()->Greet(1000 + static_cast<int32_t>(i))) {
                state.SkipWithError("a connection was refused");
                return;
            }
            if (holdFrame) {
                size_t done = 0;
                while (done < frame.size()) {
                    // MSG_DONTWAIT ends the loop once the socket's buffer is full, where a
                    // blocking send could hang on a service that has stopped reading. MSG_NOSIGNAL
                    // turns a closed connection into an error return instead of a SIGPIPE that
                    // would end the benchmark.
                    const ssize_t n = ::send(held.back()->Fd(), frame.data() + done, frame.size() - done,
                                             MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n <= 0) {
                        break;
                    }
                    done += static_cast<size_t>(n);
                }
            }
        }
        // Its own round trip: what came before it has been handled.
        SendAll(probe.Fd(), Frame(wire::FrameType::kPost, 1, 1, 5, 0));
        wire::FrameHeader header;
        std::string payload;
        probe.ReadFrame(&header, &payload);
        const size_t accounted = world.Accounted();
        const size_t after = ResidentBytes(world.ServicePid());
        // The sizes are unsigned, so a reading below the baseline would wrap to a huge number; it
        // is reported as 0 instead.
        figures->growth = static_cast<double>(after > before ? after - before : 0);
        figures->accounted = static_cast<double>(accounted > accountedBefore ? accounted - accountedBefore : 0);
        state.counters["rss_growth_bytes"] = figures->growth;
        state.counters["accounted_bytes"] = figures->accounted;
    }
}

void BM_PartialFrames200(benchmark::State& state)
{
    // All 200 connections come from this one process, so the per-process limit has to be lifted
    // out of the way.
    MeasureMemory(state,
                  {"--max-connection-bytes", "1", "--max-total-bytes", "4400000", "--max-connections-per-process",
                   "100000", "--stall-ms", "600000"},
                  200, true, &partial);
}

void BM_IdleConnections5000(benchmark::State& state)
{
    MeasureMemory(state, {"--max-connections-per-process", "100000", "--max-connections", "100000"}, 5000, false,
                  &idle);
}

// ---- attacks on the rules, each beside the same peer without it ----

constexpr size_t kAttackTotal = 32U * 1024U * 1024U;
const std::vector<std::string> kAttackArgs {"--max-total-bytes",
                                            std::to_string(kAttackTotal),
                                            "--max-connection-bytes",
                                            "8388608",
                                            "--max-connections-per-process",
                                            "100000",
                                            "--max-connections",
                                            "100000"};

struct AttackFigures {
    std::string name;
    double aloneMedian = -1;
    double aloneP99 = -1;
    double attackMedian = -1;
    double attackP99 = -1;
    int unanswered = 0;
    double rssGrowth = 0;
    double counted = 0;  // what the service says it holds, at the end of the attack
    double goalMs = 1000;
};
std::vector<AttackFigures> attacks;

// `count` well-behaved sets, 20 ms apart; their latencies, unanswered ones counted.
std::vector<double> CalmRun(RawConnection& calm, int32_t* seq, int count, int* unanswered)
{
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
        const double ms = CalmSet(calm, ++*seq, std::chrono::milliseconds(10000));
        if (ms < 0) {
            ++*unanswered;
        } else {
            latencies.push_back(ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return latencies;
}

// Sends what the socket takes now; false when the peer is gone.
bool SendSome(int fd, const std::string& bytes)
{
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

// An attack: started with the world, it runs in threads of its own until `stop` is set.
using Attack = std::function<void(World& world, std::atomic<bool>& stop, std::vector<std::thread>& threads,
                                  std::vector<std::unique_ptr<RawConnection>>& kept)>;

void RunAttack(benchmark::State& state, const char* name, double goalMs, const Attack& attack)
{
    for (auto _ : state) {
        World world(kAttackArgs, true);
        if (!world.ok) {
            state.SkipWithError("service or host did not start");
            return;
        }
        RawConnection calm(world.Socket());
        if (!calm.Greet(kCalmId)) {
            state.SkipWithError("greeting failed");
            return;
        }
        AttackFigures figures;
        figures.name = name;
        figures.goalMs = goalMs;
        int32_t seq = 0;
        int ignored = 0;
        const std::vector<double> alone = CalmRun(calm, &seq, 40, &ignored);
        const size_t before = ResidentBytes(world.ServicePid());
        std::atomic<bool> stop {false};
        std::vector<std::thread> threads;
        std::vector<std::unique_ptr<RawConnection>> kept;
        attack(world, stop, threads, kept);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the attack is in full swing
        const std::vector<double> during = CalmRun(calm, &seq, 60, &figures.unanswered);
        const size_t after = ResidentBytes(world.ServicePid());
        figures.counted = static_cast<double>(world.Accounted());
        stop = true;
        for (const auto& connection : kept) {
            ::shutdown(connection->Fd(), SHUT_RDWR);
        }
        for (auto& thread : threads) {
            thread.join();
        }
        figures.aloneMedian = Percentile(alone, 0.5);
        figures.aloneP99 = Percentile(alone, 0.99);
        figures.attackMedian = Percentile(during, 0.5);
        figures.attackP99 = Percentile(during, 0.99);
        figures.rssGrowth = static_cast<double>(after > before ? after - before : 0);
        state.counters["calm_ms_median"] = figures.attackMedian;
        state.counters["calm_ms_p99"] = figures.attackP99;
        state.counters["alone_ms_p99"] = figures.aloneP99;
        state.counters["unanswered"] = figures.unanswered;
        attacks.push_back(figures);
    }
}

std::unique_ptr<RawConnection> Greeted(World& world, int32_t id)
{
    auto connection = std::make_unique<RawConnection>(world.Socket());
    return connection->Greet(id) ? std::move(connection) : nullptr;
}

void BM_AttackHoarders(benchmark::State& state)
{
    RunAttack(state, "hoarders at the total", 1000, [](World& world, auto& stop, auto& threads, auto& kept) {
        constexpr int32_t kHoarded = 0xa0f400;
        for (int i = 0; i < 16; ++i) {
            kept.push_back(Greeted(world, 0xc00000 + i));
            kept.back()->Subscribe(kHoarded);
        }
        const std::string publication = Frame(wire::FrameType::kPublish, 0, 0, kHoarded, 4000) + std::string(4000, 'h');
        std::vector<RawConnection*> publishers;
        for (int i = 0; i < 24; ++i) {
            kept.push_back(Greeted(world, 0xc10000 + i));
            publishers.push_back(kept.back().get());
        }
        threads.emplace_back([&stop, publishers, publication] {
            while (!stop) {
                for (RawConnection* publisher : publishers) {
                    SendSome(publisher->Fd(), publication);
                }
            }
        });
    });
}

void BM_AttackSubscriptions(benchmark::State& state)
{
    RunAttack(state, "subscriptions at the total", 1000, [](World& world, auto&, auto&, auto& kept) {
        for (int i = 0; i < 48; ++i) {
            kept.push_back(std::make_unique<RawConnection>(world.Socket()));
            if (!kept.back()->Greet(0x7d0000 + i)) {
                continue;
            }
            std::string frames;
            for (int k = 0; k < 4096; ++k) {
                frames += Frame(wire::FrameType::kSubscribe, 0, 0, i * 4096 + k + 1, 0);
            }
            SendAll(kept.back()->Fd(), frames);
        }
    });
}

void BM_AttackTrickle(benchmark::State& state)
{
    RunAttack(state, "trickling frames", 1000, [](World& world, auto& stop, auto& threads, auto& kept) {
        std::vector<int> fds;
        for (int i = 0; i < 200; ++i) {
            kept.push_back(Greeted(world, 0xe00000 + i));
            if (kept.back() != nullptr) {
                SendAll(kept.back()->Fd(), Frame(wire::FrameType::kPost, 0, DM::kDmModuleId, 1, wire::kMaxPayload));
                fds.push_back(kept.back()->Fd());
            } else {
                kept.pop_back();
            }
        }
        threads.emplace_back([&stop, fds] {
            while (!stop) {
                for (const int fd : fds) {
                    ::send(fd, "t", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    });
}

// Floods sets as fast as the socket takes them, reading its answers or not.
void Flood(std::atomic<bool>& stop, RawConnection* flooder, bool reads, std::vector<std::thread>& threads)
{
    if (reads) {
        threads.emplace_back([&stop, flooder] {
            while (!stop) {
                wire::FrameHeader header;
                std::string payload;
                flooder->ReadFrame(&header, &payload, 100);
            }
        });
    }
    threads.emplace_back([&stop, flooder] {
        for (int32_t seq = 0; !stop;) {
            std::string batch;
            for (int i = 0; i < 32; ++i) {
                batch += SetFrame(kFlooderId, ++seq, "flood-");
            }
            if (!SendAll(flooder->Fd(), batch)) {
                return;
            }
        }
    });
}

constexpr auto kHostStop = std::chrono::milliseconds(1500);

void BM_AttackSlowHost(benchmark::State& state)
{
    RunAttack(state, "slow host beside a flooder that never reads", 1500 + 1000,
              [](World& world, auto& stop, auto& threads, auto& kept) {
                  kept.push_back(Greeted(world, kFlooderId));
                  Flood(stop, kept.back().get(), false, threads);
                  const pid_t host = world.HostPid();
                  threads.emplace_back([&stop, host] {
                      while (!stop) {
                          ::kill(host, SIGSTOP);
                          std::this_thread::sleep_for(kHostStop);
                          ::kill(host, SIGCONT);
                          std::this_thread::sleep_for(std::chrono::milliseconds(500));
                      }
                      ::kill(host, SIGCONT);
                  });
              });
}

void SidePosts(benchmark::State& state, const char* name, uint32_t size, std::chrono::milliseconds every)
{
    RunAttack(state, name, 1000, [size, every](World& world, auto& stop, auto& threads, auto& kept) {
        kept.push_back(Greeted(world, kFlooderId));
        Flood(stop, kept.back().get(), true, threads);
        kept.push_back(Greeted(world, 0xa00401));
        RawConnection* side = kept.back().get();
        const std::string post = Frame(wire::FrameType::kPost, 0, kFlooderId, 77, size) + std::string(size, 's');
        threads.emplace_back([&stop, side, post, every] {
            while (!stop && SendAll(side->Fd(), post)) {
                std::this_thread::sleep_for(every);
            }
        });
    });
}

void BM_AttackSideEmptyPosts(benchmark::State& state)
{
    SidePosts(state, "reading client pushing, empty side posts every 0.5 s", 0, std::chrono::milliseconds(500));
}

void BM_AttackSideLargePosts(benchmark::State& state)
{
    SidePosts(state, "reading client pushing, 64 KiB side posts without pause", 64 * 1024,
              std::chrono::milliseconds(0));
}

void BM_AttackReconnectingFlooder(benchmark::State& state)
{
    RunAttack(state, "flooder reconnecting under its id, never reading", 1000,
              [](World& world, auto& stop, auto& threads, auto&) {
                  const std::string path = world.Socket();
                  threads.emplace_back([&stop, path] {
                      while (!stop) {
                          RawConnection flooder(path);
                          if (!flooder.Greet(kFlooderId)) {
                              std::this_thread::sleep_for(std::chrono::milliseconds(10));
                              continue;
                          }
                          const auto until = Clock::now() + std::chrono::milliseconds(500);
                          for (int32_t seq = 0; !stop && Clock::now() < until;) {
                              std::string batch;
                              for (int i = 0; i < 32; ++i) {
                                  batch += SetFrame(kFlooderId, ++seq, "flood-");
                              }
                              if (!SendSome(flooder.Fd(), batch)) {
                                  break;
                              }
                          }
                      }
                  });
              });
}

void BM_AttackAbsentIds(benchmark::State& state)
{
    RunAttack(state, "posts to 1024 absent ids", 1000, [](World& world, auto& stop, auto& threads, auto& kept) {
        kept.push_back(Greeted(world, 4000));
        RawConnection* poster = kept.back().get();
        std::string round;
        for (int i = 0; i < 1024; ++i) {
            round += Frame(wire::FrameType::kPost, 0, 50000 + i, 5, 0);
        }
        threads.emplace_back([&stop, poster, round] {
            while (!stop && SendAll(poster->Fd(), round)) {
            }
        });
    });
}

BENCHMARK(BM_FloodOfSets)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttackHoarders)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttackSubscriptions)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttackTrickle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttackSlowHost)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttackSideEmptyPosts)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttackSideLargePosts)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttackReconnectingFlooder)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttackAbsentIds)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartialFrames200)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleConnections5000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nservice: %s\n", ServiceBinary().c_str());
    std::printf(
        "flood of sets: the flooder's sets answered between a set and its answer: median %.0f, p99 %.0f "
        "(goal <= 64, <= 256); %d of 60 unanswered within 3 s; flooder sent %d\n",
        flood.servedMedian, flood.servedP99, flood.unanswered, flood.flooderSent);
    std::printf("well-behaved set: median %.2f ms during the flood, %.2f ms without it\n", flood.calmMedianMs,
                flood.calmAloneMs);
    for (const auto& [name, figures] : {std::pair<const char*, MemoryFigures*> {"200 held frames", &partial},
                                        std::pair<const char*, MemoryFigures*> {"5000 idle connections", &idle}}) {
        std::printf("%s: resident memory grew %.0f bytes, its accounting says %.0f, ratio %.2f (goal <= 1.5)\n", name,
                    figures->growth, figures->accounted,
                    figures->accounted > 0 ? figures->growth / figures->accounted : -1.0);
    }
    std::printf(
        "\nattacks (total cap %zu bytes): well-behaved set latency, median / p99 ms, beside the same without "
        "the attack\n",
        kAttackTotal);
    for (const AttackFigures& figures : attacks) {
        std::printf(
            "%-58s %8.2f / %8.2f  (alone %6.2f / %6.2f; goal p99 <= %.0f) %s; %d unanswered; RSS +%.1f MB = "
            "%.2fx cap (goal <= 1.5) %s; counted %.1f MB\n",
            figures.name.c_str(), figures.attackMedian, figures.attackP99, figures.aloneMedian, figures.aloneP99,
            figures.goalMs,
            figures.attackP99 >= 0 && figures.attackP99 <= figures.goalMs && figures.unanswered == 0 ? "met" : "MISSED",
            figures.unanswered, figures.rssGrowth / 1e6, figures.rssGrowth / static_cast<double>(kAttackTotal),
            figures.rssGrowth <= 1.5 * static_cast<double>(kAttackTotal) ? "met" : "MISSED", figures.counted / 1e6);
    }
    return 0;
}
