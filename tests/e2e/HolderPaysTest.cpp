// The one who holds pays, in every case: beside the real host, raw-socket peers fill the total,
// trickle frames, flood a slow host, post a reading client from the side or reconnect, and the
// host is never held back or closed, a well-behaved peer has every set answered, and what the
// service counts stays within its total.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostPeers.h"

namespace {

using namespace hostpeers;  // NOLINT: the peers of these tests

constexpr int32_t kHoarded = 0xa0f400;
constexpr int32_t kSideId = 0xa00401;
constexpr int32_t kNotifiedId = 0xa00501;
// Every well-behaved set is answered within this; the speed goals are the benchmark's.
constexpr auto kGenerous = std::chrono::seconds(10);

class HolderPays : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const pid_t pid : children_) {
            EndChild(pid);
        }
        if (world_.HostAlive()) {
            world_.StopHost();
        }
    }

    void Start(const std::vector<std::string>& args)
    {
        ASSERT_TRUE(world_.StartMessageService(args)) << world_.ServiceLog();
        ASSERT_TRUE(world_.StartHost()) << world_.HostLog();
        path_ = world_.SocketPath();
    }

    // What the service counts that it holds, by its SIGUSR1 line.
    size_t CountedHolding()
    {
        const std::string marker = "Holding ";
        const size_t before = e2e::CountOf(world_.ServiceLog(), marker);
        ::kill(world_.ServicePid(), SIGUSR1);
        std::string log;
        EXPECT_TRUE(Eventually([&] {
            log = world_.ServiceLog();
            return e2e::CountOf(log, marker) > before;
        }));
        const size_t at = log.rfind(marker);
        return at == std::string::npos ? 0 : std::stoull(log.substr(at + marker.size()));
    }

    void ExpectServedAndHostKept(const CalmPeer& calm, size_t least = 3)
    {
        const std::string log = world_.ServiceLog();
        EXPECT_FALSE(calm.Failed()) << log.substr(0, 8000);
        const auto latencies = calm.Latencies();
        EXPECT_GE(latencies.size(), least);
        const Clock::duration slowest = calm.Slowest();
        EXPECT_LE(slowest, kGenerous) << std::chrono::duration<double, std::milli>(slowest).count() << " ms";
        EXPECT_EQ(HostGoneIn(log), "");
        EXPECT_EQ(log.find("Reading from module " + std::to_string(kHost) + " paused"), std::string::npos)
            << log.substr(0, 8000);
        const std::string hostLog = world_.HostLog();
        EXPECT_TRUE(world_.HostAlive()) << hostLog.substr(hostLog.size() > 6000 ? hostLog.size() - 6000 : 0);
    }

    // A process of its own with `subscribers` connections that subscribe to kHoarded and never
    // read, and `publishers` that each publish `each` publications of `size` bytes to them.
    pid_t StartHoard(int subscribers, int publishers, int each, uint32_t size)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path_.c_str());
        std::vector<std::string> hellos;
        for (int i = 0; i < subscribers + publishers; ++i) {
            hellos.push_back(Frame(wire::FrameType::kHello, 0xc00000 + i, 0, 0, 0) +
                             (i < subscribers ? Frame(wire::FrameType::kSubscribe, 0, 0, kHoarded, 0) : std::string()));
        }
        std::string publications;
        for (int i = 0; i < each; ++i) {
            publications += Frame(wire::FrameType::kPublish, 0, 0, kHoarded, size) + std::string(size, 'h');
        }
        const pid_t pid = ForkHolder([&] {
            int fds[256];  // no allocation after the fork
            if (subscribers + publishers > 256) {
                return false;
            }
            for (int i = 0; i < subscribers + publishers; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                const std::string& hello = hellos[static_cast<size_t>(i)];
                if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
                    ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) {
                    return false;
                }
                char ack[wire::kHeaderSize];
                if (::recv(fd, ack, sizeof(ack), MSG_WAITALL) != static_cast<ssize_t>(sizeof(ack))) {
                    return false;
                }
                fds[i] = fd;
            }
            for (int i = subscribers; i < subscribers + publishers; ++i) {
                size_t done = 0;
                while (done < publications.size()) {
                    const ssize_t sent =
                        ::send(fds[i], publications.data() + done, publications.size() - done, MSG_NOSIGNAL);
                    if (sent <= 0) {
                        return false;
                    }
                    done += static_cast<size_t>(sent);
                }
            }
            return true;
        });
        children_.push_back(pid);
        return pid;
    }

    e2e::ServiceWorld world_;
    std::string path_;
    std::vector<pid_t> children_;
};

// Asks the host for a trusted device whose extra information is `text`, after storing it; the
// size of the answer, 0 when none came.
size_t AskLargeAnswer(RawConnection& asker, const std::string& text)
{
    if (!SendAll(asker.Fd(), TrustFrame(kCalmId + 7, DM::kMsgInsertTrustDevice, 0, text))) {
        return 0;
    }
    wire::FrameHeader header;
    std::string answer;
    // The host's handlers run side by side: the query that finds the entry comes after the insert.
    for (int32_t seq = 100; seq < 400; ++seq) {
        if (!SendAll(asker.Fd(), TrustFrame(kCalmId + 7, DM::kMsgQueryTrustDevice, seq, "")) ||
            !asker.ReadFrame(&header, &answer, 10000)) {
            return 0;
        }
        if (answer.size() > text.size()) {
            return answer.size();
        }
    }
    return 0;
}

// Never-reading subscribers and publishers fill the total; a large answer of the host is still
// read at once and reaches the peer that asked, and the well-behaved peer is served.
TEST_F(HolderPays, HoardersAtTheTotalDoNotHoldTheHostsLargeAnswer)
{
    constexpr size_t kTotal = 16U * 1024U * 1024U;
    Start({"--max-total-bytes", std::to_string(kTotal), "--max-connection-bytes", "4194304",
           "--max-connections-per-process", "200"});
    // Potentially 8 x 12 pairs of 256 KiB: more than the total, each subscriber within its share.
    ASSERT_GT(StartHoard(8, 12, 100, 4000), 0);
    EXPECT_TRUE(Eventually([&] { return CountedHolding() > kTotal * 3 / 4; })) << world_.ServiceLog().substr(0, 4000);

    CalmPeer calm(path_);
    ASSERT_TRUE(calm.Greet());
    calm.Start();
    RawConnection asker(path_);
    ASSERT_TRUE(asker.Greet(kCalmId + 7));
    const size_t answer = AskLargeAnswer(asker, std::string(50000, 'x'));
    EXPECT_GT(answer, 50000u) << world_.ServiceLog().substr(0, 8000);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    calm.Stop();
    ExpectServedAndHostKept(calm);
    EXPECT_LE(CountedHolding(), kTotal + wire::kHeaderSize + wire::kMaxPayload);
}

// Connections whose subscriptions alone pass the total: the largest holders pay with their
// connections, what is counted stays within the total, and the host is served.
TEST_F(HolderPays, SubscriptionsCannotPassTheTotal)
{
    constexpr size_t kTotal = 8U * 1024U * 1024U;
    constexpr int kConnections = 24;
    constexpr int kEach = 4096;
    Start({"--max-total-bytes", std::to_string(kTotal), "--max-connection-bytes", "4194304",
           "--max-connections-per-process", "200"});
    std::vector<std::unique_ptr<RawConnection>> greedy;
    for (int i = 0; i < kConnections; ++i) {
        const int32_t id = 0x7d0000 + i;
        greedy.push_back(std::make_unique<RawConnection>(path_));
        ASSERT_TRUE(greedy.back()->Greet(id));
        std::string frames;
        for (int k = 0; k < kEach; ++k) {
            frames += Frame(wire::FrameType::kSubscribe, 0, 0, i * kEach + k + 1, 0);
        }
        frames += Frame(wire::FrameType::kPost, id, id, 1, 0);
        ASSERT_TRUE(SendAll(greedy.back()->Fd(), frames));
        wire::FrameHeader header;
        std::string payload;
        greedy.back()->ReadFrame(&header, &payload, 10000);  // handled, or closed for the total
    }
    const size_t held = CountedHolding();
    std::printf("counted holding with %d x %d subscriptions: %zu of %zu\n", kConnections, kEach, held, kTotal);
    EXPECT_LE(held, kTotal + wire::kHeaderSize + wire::kMaxPayload);
    EXPECT_GT(e2e::CountOf(world_.ServiceLog(), "closed: at the total of "), 0u);

    CalmPeer calm(path_);
    ASSERT_TRUE(calm.Greet());
    calm.Start();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    calm.Stop();
    ExpectServedAndHostKept(calm);
}

// Connections begin large frames and add a byte now and then: each must be whole within the
// stall time of its first byte, so each is closed soon, and none is charged what it announced.
TEST_F(HolderPays, TricklingFramesAreClosedAndCostOnlyWhatCame)
{
    constexpr size_t kTotal = 16U * 1024U * 1024U;
    constexpr int kTricklers = 40;
    Start({"--max-total-bytes", std::to_string(kTotal), "--max-connection-bytes", "4194304", "--stall-ms", "1000",
           "--max-connections-per-process", "200"});
    std::vector<std::unique_ptr<RawConnection>> tricklers;
    for (int i = 0; i < kTricklers; ++i) {
        tricklers.push_back(std::make_unique<RawConnection>(path_));
        ASSERT_TRUE(tricklers.back()->Greet(0xe00000 + i));
        ASSERT_TRUE(
            SendAll(tricklers.back()->Fd(), Frame(wire::FrameType::kPost, 0, kHost, 1, wire::kMaxPayload) + "t"));
    }
    CalmPeer calm(path_);
    ASSERT_TRUE(calm.Greet());
    calm.Start();
    std::atomic<bool> stop {false};
    std::thread trickle([&] {
        while (!stop) {
            for (const auto& trickler : tricklers) {
                ::send(trickler->Fd(), "t", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    EXPECT_LE(CountedHolding(), size_t {kTricklers} * 64 * 1024);
    const bool allClosed = Eventually([&] {
        for (const auto& trickler : tricklers) {
            if (!trickler->EndedNow()) {
                return false;
            }
        }
        return true;
    });
    stop = true;
    trickle.join();
    calm.Stop();
    EXPECT_TRUE(allClosed) << world_.ServiceLog().substr(0, 8000);
    EXPECT_NE(world_.ServiceLog().find("its frame was not whole 1000 ms after it began"), std::string::npos);
    ExpectServedAndHostKept(calm);
}

// The host's handling stops for more than a second at a time (here: the host is stopped) while a
// flooder never reads its answers: the host's answers to it are dropped and the host is never
// held back for it.
TEST_F(HolderPays, ASlowHostBesideAFlooderThatNeverReadsIsNeverHeldBack)
{
    // A host stopped halfway through writing a frame, twice in a row on a busy machine, must not
    // be closed for its frame's time: the stall time is well above two stops.
    Start({"--pair-bytes", "16384", "--stall-ms", "20000"});
    CalmPeer calm(path_);
    ASSERT_TRUE(calm.Greet());
    Flooder flooder(path_);
    ASSERT_TRUE(flooder.Greet());
    calm.Start();
    flooder.Run(false, std::chrono::seconds(8));
    // Each stop outlasts a second by far: a set that came in just before it is answered well
    // over a second after it arrived.
    for (int i = 0; i < 3; ++i) {
        ::kill(world_.HostPid(), SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        ::kill(world_.HostPid(), SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    flooder.WaitSent();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    calm.Stop();
    ExpectServedAndHostKept(calm);
}

// A client pushes the host with 5000 sets as fast as its socket takes them and reads every
// answer, while a third connection posts it: all 5000 are answered, whatever the third sends.
struct SideCase {
    const char* name;
    uint32_t size;
    std::chrono::milliseconds every;
};

class ReadingClient : public HolderPays, public ::testing::WithParamInterface<SideCase> {};

TEST_P(ReadingClient, LosesNothingBecauseOthersPostIt)
{
    constexpr int kSets = 5000;
    Start({"--pair-bytes", "16384"});
    CalmPeer calm(path_);
    ASSERT_TRUE(calm.Greet());
    Flooder client(path_);
    ASSERT_TRUE(client.Greet());
    RawConnection side(path_);
    ASSERT_TRUE(side.Greet(kSideId));
    std::atomic<bool> stop {false};
    const std::string post =
        Frame(wire::FrameType::kPost, kSideId, kFlooderId, 77, GetParam().size) + std::string(GetParam().size, 's');
    std::thread poster([&] {
        while (!stop) {
            if (::send(side.Fd(), post.data(), post.size(), MSG_NOSIGNAL) <= 0) {
                return;
            }
            std::this_thread::sleep_for(GetParam().every);
        }
    });
    calm.Start();
    client.Run(true, std::chrono::seconds(60), kSets);
    client.WaitSent();
    EXPECT_TRUE(Eventually([&] { return client.Answered() == static_cast<size_t>(kSets); }))
        << client.Answered() << " of " << kSets << " answered\n"
        << world_.ServiceLog().substr(0, 8000);
    std::printf("%zu of %d answered\n", client.Answered(), kSets);
    stop = true;
    ::shutdown(side.Fd(), SHUT_RDWR);
    poster.join();
    calm.Stop();
    ExpectServedAndHostKept(calm);
}

INSTANTIATE_TEST_SUITE_P(SidePosts, ReadingClient,
                         ::testing::Values(SideCase {"an_empty_post_now_and_then", 0, std::chrono::milliseconds(500)},
                                           SideCase {"64_KiB_posts_without_pause", 64 * 1024,
                                                     std::chrono::milliseconds(0)}),
                         [](const ::testing::TestParamInfo<SideCase>& info) { return std::string(info.param.name); });

// A subscriber of the host's change notice reads all the time while another process fills the
// total: it loses no notice; the hoarders pay.
TEST_F(HolderPays, AReadingSubscriberLosesNoNoticeAtTheTotal)
{
    constexpr size_t kTotal = 16U * 1024U * 1024U;
    constexpr int kSets = 1000;
    Start({"--max-total-bytes", std::to_string(kTotal), "--max-connection-bytes", "4194304",
           "--max-connections-per-process", "200"});
    RawConnection subscriber(path_);
    ASSERT_TRUE(subscriber.Greet(kNotifiedId));
    ASSERT_TRUE(subscriber.Subscribe(DM::kMsgDeviceInfoChange));
    ASSERT_TRUE(SendAll(subscriber.Fd(), Frame(wire::FrameType::kPost, 0, kNotifiedId, 1, 0)));
    wire::FrameHeader header;
    std::string payload;
    ASSERT_TRUE(subscriber.ReadFrame(&header, &payload));  // its subscription is in place
    std::atomic<int> notices {0};
    std::atomic<bool> stop {false};
    std::thread reader([&] {
        while (!stop) {
            wire::FrameHeader got;
            std::string body;
            if (subscriber.ReadFrame(&got, &body, 100) && got.msgId == DM::kMsgDeviceInfoChange) {
                ++notices;
            }
            // It reads all the time, a little slower than the host can notify.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ASSERT_GT(StartHoard(8, 12, 100, 4000), 0);
    EXPECT_TRUE(Eventually([&] { return CountedHolding() > kTotal * 3 / 4; }));

    // Sets as fast as the host takes them: its notices come in bursts, and at times one waits
    // for the subscriber while it reads the one before.
    Flooder setter(path_);
    ASSERT_TRUE(setter.Greet());
    setter.Run(true, std::chrono::seconds(60), kSets);
    setter.WaitSent();
    ASSERT_TRUE(Eventually([&] { return setter.Answered() == static_cast<size_t>(kSets); }))
        << setter.Answered() << " of " << kSets << " answered\n"
        << world_.ServiceLog().substr(0, 8000);
    EXPECT_TRUE(Eventually([&] { return notices == kSets; })) << notices << " of " << kSets << " notices\n"
                                                              << world_.ServiceLog().substr(0, 8000);
    std::printf("%d of %d notices\n", notices.load(), kSets);
    stop = true;
    reader.join();
    EXPECT_EQ(world_.ServiceLog().find("to module " + std::to_string(kNotifiedId) + " dropped"), std::string::npos);
    EXPECT_EQ(HostGoneIn(world_.ServiceLog()), "");
}

// A flooder sends many requests and never reads, goes, comes back under the same module id and
// does it again: the host is never held back for it.
TEST_F(HolderPays, AFlooderThatReconnectsUnderItsIdNeverHoldsTheHost)
{
    Start({"--pair-bytes", "16384"});
    // It asks now and then: between its sets, nobody but the flooder talks to the host.
    CalmPeer calm(path_, std::chrono::milliseconds(1500));
    ASSERT_TRUE(calm.Greet());
    calm.Start();
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<Flooder> flooder;
        ASSERT_TRUE(Eventually([&] {
            flooder = std::make_unique<Flooder>(path_);
            return flooder->Greet();  // refused while the last one is still known
        }));
        flooder->Run(false, std::chrono::milliseconds(2500));
        flooder->WaitSent();
    }
    calm.Stop();
    ExpectServedAndHostKept(calm);
}

}  // namespace
