// The one that sends too much pays for it: raw-socket peers flood, hoard, stop reading or open
// connections without end beside the real host, and the host stays connected and answers a
// well-behaved peer throughout.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "DeviceTableMessages.h"
#include "MessageParcel.h"
#include "RawPeer.h"
#include "HostPeers.h"
#include "ServiceWorld.h"
#include "TrustDeviceMessages.h"

namespace {

using namespace hostpeers;  // NOLINT: the peers of these tests

class SenderPays : public ::testing::Test {
protected:
    void TearDown() override
    {
        EndChild(subscriberPid_);
        if (world_.HostAlive()) {
            world_.StopHost();
        }
    }

    void ExpectCalmServedAndHostKept(const CalmPeer& calm)
    {
        EXPECT_FALSE(calm.Failed()) << world_.ServiceLog().substr(0, 8000);
        const auto latencies = calm.Latencies();
        EXPECT_GE(latencies.size(), 5u);
        const Clock::duration slowest = calm.Slowest();
        EXPECT_LE(slowest, kAnsweredWithin) << std::chrono::duration<double, std::milli>(slowest).count() << " ms";
        EXPECT_EQ(HostGoneIn(world_.ServiceLog()), "");
        EXPECT_TRUE(world_.HostAlive());
    }

    e2e::ServiceWorld world_;
    pid_t subscriberPid_ = -1;
};

// Beside the flood, a subscriber of the host's change notice may read slowly or not at all.
enum class Subscriber { kNone, kOneFrameASecond, kStopped };

struct FloodCase {
    const char* name;
    bool flooderReads;
    Subscriber subscriber;
};

class FloodOfSets : public SenderPays, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(FloodOfSets, NeverTakesTheHostAwayFromAWellBehavedPeer)
{
    // A small share per pair: the flooder waits soon, and little is left to answer after it.
    ASSERT_TRUE(world_.StartMessageService({"--pair-bytes", "16384"})) << world_.ServiceLog();
    ASSERT_TRUE(world_.StartHost()) << world_.HostLog();
    const std::string path = world_.SocketPath();

    std::unique_ptr<RawConnection> slowSubscriber;
    std::thread slowReader;
    std::atomic<bool> stopSlow {false};
    if (GetParam().subscriber == Subscriber::kOneFrameASecond) {
        slowSubscriber = std::make_unique<RawConnection>(path);
        ASSERT_TRUE(slowSubscriber->Greet(kSubscriberId));
        ASSERT_TRUE(slowSubscriber->Subscribe(DM::kMsgDeviceInfoChange));
        slowReader = std::thread([&] {
            while (!stopSlow) {
                wire::FrameHeader header;
                std::string payload;
                slowSubscriber->ReadFrame(&header, &payload, 1000);
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        });
    } else if (GetParam().subscriber == Subscriber::kStopped) {
        subscriberPid_ = StartSilentSubscriber(path, kSubscriberId, DM::kMsgDeviceInfoChange);
        ASSERT_GT(subscriberPid_, 0);
    }

    CalmPeer calm(path);
    ASSERT_TRUE(calm.Greet());
    Flooder flooder(path);
    ASSERT_TRUE(flooder.Greet());
    calm.Start();
    flooder.Run(GetParam().flooderReads, kFloodFor);
    flooder.WaitSent();
    if (GetParam().flooderReads) {
        // Slowed, not refused: every request it sent is answered, soon after it stops.
        EXPECT_TRUE(Eventually([&] { return flooder.Answered() == static_cast<size_t>(flooder.Sent()); }))
            << flooder.Answered() << " of " << flooder.Sent() << " answered\n"
            << world_.ServiceLog().substr(0, 8000);
        EXPECT_NE(world_.ServiceLog().find("Reading from module " + std::to_string(kFlooderId) + " paused"),
                  std::string::npos)
            << world_.ServiceLog().substr(0, 8000);
    }
    calm.Stop();
    std::printf("flooder sent %d sets in %lld ms, %zu answered\n", flooder.Sent(),
                static_cast<long long>(kFloodFor.count()), flooder.Answered());
    ExpectCalmServedAndHostKept(calm);
    stopSlow = true;
    if (slowReader.joinable()) {
        slowReader.join();
    }
}

INSTANTIATE_TEST_SUITE_P(Flooders, FloodOfSets,
                         ::testing::Values(FloodCase {"reading_its_answers", true, Subscriber::kNone},
                                           FloodCase {"not_reading_its_answers", false, Subscriber::kNone},
                                           FloodCase {"beside_a_subscriber_reading_one_frame_a_second", true,
                                                      Subscriber::kOneFrameASecond},
                                           FloodCase {"beside_a_stopped_subscriber", true, Subscriber::kStopped}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

// Subscribers that never read hold most of the total; then a burst of sets reaches the host.
// Whoever pays for the total, it is not the host.
TEST_F(SenderPays, SubscribersHoldingMostOfTheTotalDoNotCostTheHostItsConnection)
{
    constexpr int kHoarders = 6;
    constexpr uint32_t kPublication = 600 * 1024;
    constexpr int32_t kHoarded = 0xa0f300;
    // Shares of two whole frames, twelve MiB in all; each hoarder is sent three publications, one
    // by each of three publishers.
    ASSERT_TRUE(world_.StartMessageService(
        {"--max-connection-bytes", "1", "--max-total-bytes", "12582912", "--pair-bytes", "16384"}))
        << world_.ServiceLog();
    ASSERT_TRUE(world_.StartHost()) << world_.HostLog();
    const std::string path = world_.SocketPath();
    std::vector<std::unique_ptr<RawConnection>> hoarders;
    for (int i = 0; i < kHoarders; ++i) {
        hoarders.push_back(std::make_unique<RawConnection>(path));
        ASSERT_TRUE(hoarders.back()->Greet(kSubscriberId + i));
        ASSERT_TRUE(hoarders.back()->Subscribe(kHoarded));
    }
    const std::string publication =
        Frame(wire::FrameType::kPublish, 0, 0, kHoarded, kPublication) + std::string(kPublication, 'p');
    std::vector<std::unique_ptr<RawConnection>> publishers;
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t id = kSubscriberId + 100 + i;
        publishers.push_back(std::make_unique<RawConnection>(path));
        ASSERT_TRUE(publishers.back()->Greet(id));
        ASSERT_TRUE(SendAll(publishers.back()->Fd(), publication));
        // Its own item back: its publication was handled before it.
        ASSERT_TRUE(SendAll(publishers.back()->Fd(), Frame(wire::FrameType::kPost, 0, id, 1, 0)));
        wire::FrameHeader header;
        std::string payload;
        ASSERT_TRUE(publishers.back()->ReadFrame(&header, &payload));
    }

    CalmPeer calm(path);
    ASSERT_TRUE(calm.Greet());
    calm.Start();
    Flooder burst(path);
    ASSERT_TRUE(burst.Greet());
    burst.Run(true, std::chrono::milliseconds(800));
    burst.WaitSent();
    std::printf("burst sent %d sets\n", burst.Sent());
    EXPECT_TRUE(Eventually([&] { return burst.Answered() == static_cast<size_t>(burst.Sent()); }))
        << burst.Answered() << " of " << burst.Sent() << " answered\n"
        << world_.ServiceLog().substr(0, 8000);
    calm.Stop();
    ExpectCalmServedAndHostKept(calm);
    for (const auto& hoarder : hoarders) {
        EXPECT_FALSE(hoarder->EndedNow());  // each is within its share
    }
}

// One process opens connection after connection while the host comes back. The limit per
// process, or the total that the process holding the most pays for, lets the host in.
struct HogCase {
    const char* name;
    std::vector<std::string> args;
    rlim_t serviceDescriptors;  // 0: as inherited
    int connections;
    const char* refusal;
};

class ConnectionHog : public SenderPays, public ::testing::WithParamInterface<HogCase> {};

// A process of its own that opens `count` greeted connections and keeps them.
pid_t StartHog(const std::string& path, int count)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    std::vector<std::string> hellos;
    for (int i = 0; i < count; ++i) {
        hellos.push_back(Frame(wire::FrameType::kHello, 0xb00000 + i, 0, 0, 0));
    }
    return ForkHolder([&] {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
                break;
            }
            [[maybe_unused]] const ssize_t sent =
                ::send(fd, hellos[static_cast<size_t>(i)].data(), wire::kHeaderSize, MSG_NOSIGNAL);
        }
        return true;
    });
}

TEST_P(ConnectionHog, CannotKeepTheHostOutWhenItReconnects)
{
    const rlim_t descriptors = GetParam().serviceDescriptors;
    ASSERT_TRUE(world_.StartMessageService(GetParam().args, [descriptors] {
        if (descriptors > 0) {
            const rlimit limit {descriptors, descriptors};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    })) << world_.ServiceLog();
    ASSERT_TRUE(world_.StartHost()) << world_.HostLog();
    const std::string connected = "Module " + std::to_string(kHost) + " connected.";
    const std::string disconnected = "Module " + std::to_string(kHost) + " disconnected.";
    ASSERT_TRUE(Eventually([&] { return e2e::CountOf(world_.ServiceLog(), connected) == 1; }));
    world_.KillHost();
    ASSERT_TRUE(Eventually([&] { return e2e::CountOf(world_.ServiceLog(), disconnected) == 1; }));

    subscriberPid_ = StartHog(world_.SocketPath(), GetParam().connections);
    ASSERT_GT(subscriberPid_, 0);
    ASSERT_TRUE(Eventually([&] { return world_.ServiceLog().find(GetParam().refusal) != std::string::npos; }))
        << world_.ServiceLog().substr(0, 8000);

    ASSERT_TRUE(world_.StartHost()) << world_.HostLog();
    EXPECT_TRUE(Eventually([&] { return e2e::CountOf(world_.ServiceLog(), connected) == 2; }))
        << world_.ServiceLog().substr(0, 8000);
    CalmPeer calm(world_.SocketPath());
    ASSERT_TRUE(calm.Greet()) << world_.ServiceLog().substr(0, 8000);
    calm.Start();
    EXPECT_TRUE(Eventually([&] { return !calm.Latencies().empty() || calm.Failed(); }));
    calm.Stop();
    EXPECT_FALSE(calm.Failed());
    EXPECT_FALSE(calm.Latencies().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Hogs, ConnectionHog,
    ::testing::Values(
        HogCase {"over_its_own_limit",
                 {"--max-connections-per-process", "16"},
                 48,
                 60,
                 "refused: it has 16 connections open, its limit."},
        HogCase {"at_the_total", {"--max-connections", "20"}, 0, 30, "refused: 20 connections are open, the limit."}),
    [](const ::testing::TestParamInfo<HogCase>& info) { return std::string(info.param.name); });

// The host's large answers wait for a peer that does not read them: they are dropped, the host
// is never held back for it, and its UnInit returns at once.
TEST_F(SenderPays, UnInitReturnsWhileAPeerLeavesTheHostsAnswersUnread)
{
    ASSERT_TRUE(world_.StartMessageService({"--pair-bytes", "65536"})) << world_.ServiceLog();
    ASSERT_TRUE(world_.StartHost()) << world_.HostLog();
    RawConnection asker(world_.SocketPath());
    ASSERT_TRUE(asker.Greet(kCalmId));
    // An entry with a long text, whose every query is answered with about 90 KB.
    const std::string text(90000, 'x');
    ASSERT_TRUE(SendAll(asker.Fd(), TrustFrame(kCalmId, DM::kMsgInsertTrustDevice, 0, text)));
    // The host's handlers run side by side: the query that finds the entry comes after the insert.
    wire::FrameHeader header;
    std::string answer;
    for (int32_t seq = 100; answer.size() <= text.size() && seq < 10000; ++seq) {
        ASSERT_TRUE(SendAll(asker.Fd(), TrustFrame(kCalmId, DM::kMsgQueryTrustDevice, seq, "")));
        ASSERT_TRUE(asker.ReadFrame(&header, &answer));
    }
    ASSERT_GT(answer.size(), text.size()) << world_.HostLog();
    for (int32_t seq = 2; seq < 12; ++seq) {
        ASSERT_TRUE(SendAll(asker.Fd(), TrustFrame(kCalmId, DM::kMsgQueryTrustDevice, seq, "")));
    }
    ASSERT_TRUE(Eventually([&] {
        return world_.ServiceLog().find("to module " + std::to_string(kCalmId) + " dropped: module " +
                                        std::to_string(kCalmId) + " reads too slowly") != std::string::npos;
    })) << world_.ServiceLog();
    EXPECT_EQ(world_.ServiceLog().find("Reading from module " + std::to_string(kHost) + " paused"), std::string::npos)
        << world_.ServiceLog();

    const auto stopAt = Clock::now();
    ASSERT_EQ(::kill(world_.HostPid(), SIGTERM), 0);
    const bool ended = Eventually([&] { return e2e::IsZombie(world_.HostPid()); });
    const auto took = Clock::now() - stopAt;
    EXPECT_TRUE(ended) << world_.HostLog();
    std::printf("host ended %.0f ms after SIGTERM while its answers wait unread\n",
                std::chrono::duration<double, std::milli>(took).count());
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_NE(world_.HostLog().find("UnInit DeviceDataMgr finished."), std::string::npos) << world_.HostLog();
}

}  // namespace
