// What one local process can make the message service hold: descriptors, silent connections,
// subscriptions and buffered bytes. Each limit closes or pauses only what passes it; the other
// modules are served throughout.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "IpcTestSupport.h"
#include "RawPeer.h"
#include "ServiceProcessTest.h"
#include "wire/Frame.h"
#include "wire/SocketIo.h"

namespace {

using namespace ipctest;
namespace wire = tarn_ipc::wire;

constexpr int32_t kTesterId = 110;
constexpr int32_t kRawId = 510;
constexpr int32_t kToSelf = 71;
constexpr int32_t kBig = 72;

// CPU time (user and system) the process has used, in clock ticks.
long long CpuTicks(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int index = 3; fields >> field; ++index) {  // field 3 is the state
        if (index == 14) {
            utime = std::stoll(field);
        } else if (index == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

class ServiceLimitsTest : public ServiceProcessTest {
protected:
    ServiceLimitsTest() : ServiceProcessTest(kTesterId, kToSelf) {}
};

TEST_F(ServiceLimitsTest, AtTheDescriptorLimitItPausesQuietlyAndServesAgainOnceTheyClose)
{
    constexpr rlim_t kDescriptors = 40;
    StartWith({"--hello-timeout-ms", "600000"}, [] {
        const rlimit limit {kDescriptors, kDescriptors};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    // More connections than the service has descriptors; the rest wait in its queue.
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (rlim_t i = 0; i < 2 * kDescriptors; ++i) {
        flood.push_back(std::make_unique<RawConnection>(world_.SocketPath()));
        ASSERT_GE(flood.back()->Fd(), 0);
    }
    ASSERT_TRUE(ServiceLogHolds("Accepting paused: accept failed, errno 24")) << world_.ServiceLog();

    // A service that keeps asking would burn this second whole and fill its log.
    const long long before = CpuTicks(service_.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long used = CpuTicks(service_.Pid()) - before;
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 4) << "CPU ticks in one second at the limit";
    const std::string log = world_.ServiceLog();
    EXPECT_EQ(CountOf(log, "Accepting paused"), 1u) << log;
    EXPECT_EQ(CountOf(log, "accept failed"), 1u) << log;
    // The module that was in before the flood is still served.
    EXPECT_TRUE(Served("during the flood"));

    flood.clear();
    ASSERT_TRUE(ServiceLogHolds("Accepting resumed;")) << world_.ServiceLog();
    RawConnection late(world_.SocketPath());
    ASSERT_TRUE(late.Greet(kRawId));
    EXPECT_TRUE(Served("after the flood"));
    EXPECT_EQ(CountOf(world_.ServiceLog(), "Accepting paused"), 1u);
}

// The connections open when accepting first paused, from its log line; 0 when there is none.
size_t OpenAtPause(const std::string& log)
{
    const std::string line = "Accepting paused: accept failed, errno 24, with ";
    const size_t at = log.find(line);
    return at == std::string::npos ? 0 : static_cast<size_t>(std::strtoul(log.c_str() + at + line.size(), nullptr, 10));
}

// The last waiting connection can take the last free descriptor, so that the try after it fails
// with nothing left waiting and nothing more wakes the service for its listening socket. A
// connection that closes after that still ends the pause.
TEST_F(ServiceLimitsTest, PauseEndsEvenWhenTheQueueEmptiedOnTheLastFreeDescriptor)
{
    constexpr rlim_t kDescriptors = 40;
    constexpr int32_t kFirstFloodId = 1000;
    StartWith({"--hello-timeout-ms", "600000"}, [] {
        const rlimit limit {kDescriptors, kDescriptors};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (rlim_t i = 0; i < kDescriptors; ++i) {
        flood.push_back(std::make_unique<RawConnection>(world_.SocketPath()));
        ASSERT_GE(flood.back()->Fd(), 0);
        ASSERT_TRUE(flood.back()->SendHello(kFirstFloodId + static_cast<int32_t>(i)));
    }
    ASSERT_TRUE(ServiceLogHolds("Accepting paused: accept failed, errno 24")) << world_.ServiceLog();
    // Nothing closes while it is paused, so what it held then it holds now: our own client and,
    // since the queue hands connections out in the order they came, the first of the flood.
    const size_t open = OpenAtPause(world_.ServiceLog());
    ASSERT_GE(open, 2u) << world_.ServiceLog();
    const size_t accepted = open - 1;
    ASSERT_LT(accepted, flood.size());
    const size_t waiting = flood.size() - accepted;
    ASSERT_LE(waiting, accepted);

    // As many accepted ones close as wait: the waiting ones take exactly the descriptors freed,
    // and the try after the last of them fails for want of one.
    flood.erase(flood.begin(), flood.begin() + static_cast<std::ptrdiff_t>(waiting));
    for (size_t i = flood.size() - waiting; i < flood.size(); ++i) {
        ASSERT_TRUE(flood[i]->Welcomed()) << "connection " << i << "\n" << world_.ServiceLog();
    }
    EXPECT_EQ(world_.ServiceLog().find("Accepting resumed;"), std::string::npos) << world_.ServiceLog();

    flood.pop_back();
    ASSERT_TRUE(ServiceLogHolds("Accepting resumed;")) << world_.ServiceLog();
    // The one free descriptor goes to the next connection, and the try after it begins a new
    // episode, logged as such.
    RawConnection late(world_.SocketPath());
    ASSERT_TRUE(late.Greet(kRawId));
    EXPECT_TRUE(Served("after the pause"));
    EXPECT_EQ(CountOf(world_.ServiceLog(), "Accepting paused"), 2u) << world_.ServiceLog();
}

TEST_F(ServiceLimitsTest, ConnectionThatNeverGreetsIsClosed)
{
    StartWith({"--hello-timeout-ms", "200"});
    RawConnection silent(world_.SocketPath());
    ASSERT_GE(silent.Fd(), 0);
    EXPECT_TRUE(silent.EndsWithinPatience());
    EXPECT_TRUE(ServiceLogHolds("closed: no greeting within 200 ms.")) << world_.ServiceLog();
    // A module that greeted in time is not touched by the timer.
    RawConnection greeted(world_.SocketPath());
    ASSERT_TRUE(greeted.Greet(kRawId));
    EXPECT_TRUE(Served("greeted modules stay"));
    EXPECT_FALSE(greeted.EndedNow());
}

TEST_F(ServiceLimitsTest, TooManySubscriptionsCloseThatConnection)
{
    StartWith({"--max-subscriptions", "16"});
    RawConnection greedy(world_.SocketPath());
    ASSERT_TRUE(greedy.Greet(kRawId));
    std::string frames;
    for (int32_t id = 1000; id < 1016; ++id) {
        frames +=
            Frame(wire::FrameType::kSubscribe, kRawId, 0, id, 0) + Frame(wire::FrameType::kSubscribe, kRawId, 0, id, 0);
    }
    ASSERT_TRUE(SendAll(greedy.Fd(), frames));
    // Sixteen ids, each twice, fit; the seventeenth does not.
    EXPECT_TRUE(Served("sixteen fit"));
    EXPECT_FALSE(greedy.EndedNow());
    ASSERT_TRUE(SendAll(greedy.Fd(), Frame(wire::FrameType::kSubscribe, kRawId, 0, 2000, 0)));
    EXPECT_TRUE(greedy.EndsWithinPatience());
    EXPECT_TRUE(ServiceLogHolds("Connection of module 510 closed: more than 16 subscriptions.")) << world_.ServiceLog();
    EXPECT_TRUE(Served("others still served"));
}

// Frames for one module from several senders pass its share. Whether it is closed depends on
// one thing only: whether it keeps reading.
struct ReaderCase {
    const char* name;
    bool reads;  // takes a little every 20 ms
};

class ModuleOverItsShare : public ServiceLimitsTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ModuleOverItsShare, IsClosedOnlyWhenItReadsNothingForTheStallTime)
{
    constexpr int kStallMs = 300;
    // The share is raised to its least (two whole frames); three senders each post one.
    StartWith({"--max-connection-bytes", "1", "--stall-ms", std::to_string(kStallMs)});
    RawConnection reader(world_.SocketPath());
    ASSERT_TRUE(reader.Greet(kRawId));
    EXPECT_TRUE(Served("greeted"));
    const std::string body(wire::kMaxPayload, 'q');
    std::vector<std::unique_ptr<RawConnection>> senders;
    for (int32_t i = 1; i <= 3; ++i) {
        senders.push_back(std::make_unique<RawConnection>(world_.SocketPath()));
        ASSERT_TRUE(senders.back()->Greet(kRawId + i));
        ASSERT_TRUE(SendAll(senders.back()->Fd(),
                            Frame(wire::FrameType::kPost, kRawId + i, kRawId, kBig, wire::kMaxPayload) + body));
    }
    EXPECT_TRUE(Served("all three are in"));  // the senders' frames were handled before ours

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 * kStallMs);
    size_t taken = 0;
    std::vector<char> sink(2048);
    bool ended = false;
    while (std::chrono::steady_clock::now() < until && !ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (GetParam().reads) {
            const ssize_t got = ::recv(reader.Fd(), sink.data(), sink.size(), MSG_DONTWAIT);
            ended = got == 0;
            taken += got > 0 ? static_cast<size_t>(got) : 0;
        } else {
            ended = reader.EndedNow();
        }
    }
    if (GetParam().reads) {
        EXPECT_FALSE(ended) << world_.ServiceLog();
        EXPECT_EQ(world_.ServiceLog().find("Connection of module 510 closed"), std::string::npos)
            << world_.ServiceLog();
        // It gets every byte of the two within its share, in whole frames; the third, a one-way
        // post past its share, was dropped and counted: a slow reader loses its own frames.
        size_t frames = 0;
        while (frames < 2) {
            pollfd waiting {reader.Fd(), POLLIN, 0};
            ASSERT_EQ(::poll(&waiting, 1, 60000), 1);
            char chunk[64 * 1024];
            const ssize_t got = ::recv(reader.Fd(), chunk, sizeof(chunk), 0);
            ASSERT_GT(got, 0);
            taken += static_cast<size_t>(got);
            frames = taken / (wire::kHeaderSize + wire::kMaxPayload);
        }
        EXPECT_EQ(taken, 2 * (wire::kHeaderSize + wire::kMaxPayload));
        EXPECT_TRUE(ServiceLogHolds("to module 510 dropped: module 510 reads too slowly")) << world_.ServiceLog();
    } else {
        EXPECT_TRUE(reader.EndsWithinPatience());
        EXPECT_TRUE(ServiceLogHolds("Connection of module 510 closed: it holds ")) << world_.ServiceLog();
        EXPECT_TRUE(ServiceLogHolds("and read nothing for 300 ms.")) << world_.ServiceLog();
    }
    for (const auto& sender : senders) {
        EXPECT_FALSE(sender->EndedNow());
    }
    EXPECT_TRUE(Served("the others are served"));
}

INSTANTIATE_TEST_SUITE_P(Readers, ModuleOverItsShare,
                         ::testing::Values(ReaderCase {"reading_slowly", true}, ReaderCase {"not_reading", false}),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// Three frames short by a byte would hold three payloads; the total allows two and a bit. Every
// byte is read at once, whatever the total; the largest holder of an arriving frame pays for the
// total by its connection, and the other two frames arrive whole.
TEST_F(ServiceLimitsTest, PartialFramesPastTheTotalCloseTheLargestHolderAndNobodyElse)
{
    const size_t total = 2 * (wire::kHeaderSize + wire::kMaxPayload) + wire::kMaxPayload / 2;
    StartWith({"--max-connection-bytes", "1", "--max-total-bytes", std::to_string(total)});
    const std::string body(wire::kMaxPayload - 1, 'h');
    std::vector<std::unique_ptr<RawConnection>> holders;
    std::vector<std::thread> senders;
    std::atomic<int> sent[3] = {{0}, {0}, {0}};
    for (int32_t i = 0; i < 3; ++i) {
        holders.push_back(std::make_unique<RawConnection>(world_.SocketPath()));
        ASSERT_TRUE(holders.back()->Greet(kRawId + i));
    }
    for (int32_t i = 0; i < 3; ++i) {
        senders.emplace_back([&, i] {
            sent[i] = SendAll(holders[static_cast<size_t>(i)]->Fd(),
                              Frame(wire::FrameType::kPost, kRawId + i, kTesterId, kToSelf, wire::kMaxPayload) + body)
                          ? 1
                          : -1;
        });
    }
    for (auto& sender : senders) {
        sender.join();  // nobody waits for room: every send ends
    }
    ASSERT_TRUE(ServiceLogHolds("closed: at the total of ")) << world_.ServiceLog();
    // The line names the one that paid.
    const std::string log = world_.ServiceLog();
    const std::string marker = "Connection of module ";
    const size_t line = log.rfind(marker, log.find("closed: at the total of "));
    ASSERT_NE(line, std::string::npos) << log;
    const size_t paid = static_cast<size_t>(std::stoi(log.substr(line + marker.size())) - kRawId);
    ASSERT_LT(paid, 3u) << log;
    EXPECT_TRUE(holders[paid]->EndsWithinPatience());
    const size_t before = Inbox::Get().Of(kToSelf).size();
    for (size_t i = 0; i < 3; ++i) {
        if (i != paid) {
            ASSERT_TRUE(SendAll(holders[i]->Fd(), "h"));
        }
    }
    ASSERT_TRUE(Inbox::Get().WaitFor(kToSelf, before + 2)) << world_.ServiceLog();
    EXPECT_EQ(CountOf(world_.ServiceLog(), "closed"), 1u) << world_.ServiceLog();
    EXPECT_TRUE(Served("others still served"));
}

}  // namespace
