// The host stays reachable when the message service comes late, is killed and started again,
// or sits in a folder that the client library must refuse. Real processes throughout; one test
// plays the message service itself to see every frame the host sends.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LogWait.h"
#include "ServiceWorld.h"
#include "wire/Frame.h"

namespace {

using e2e::CountOf;
using e2e::PeerRun;
namespace wire = tarn_ipc::wire;

// Counted, not merely searched for: the service log keeps its lines across a restart of the
// service, so the second connection shows as a count of two.
const std::string kHostConnected = "Module " + std::to_string(DM::kDmModuleId) + " connected.";
// Attempts to connect are at most a second apart: waiting longer than that lets one more fail.
constexpr auto kMoreThanOneAttempt = std::chrono::milliseconds(1200);

// Polls every 5 ms. The deadline is looked at only after the condition came out false, so the
// condition runs at least once and a slow one can overrun kPatience by its own running time.
bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + e2e::kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Reconnect : public ::testing::Test {
protected:
    // Also runs after a failed ASSERT has left the test body early, so a host that is still alive
    // has to end with status 0 in failing tests too. The guard spares tests that never got a host
    // running.
    void TearDown() override
    {
        if (world.HostAlive()) {
            EXPECT_EQ(world.StopHost(), 0) << world.HostLog();
        }
    }

    // A set of the bound-device table, answered by the host.
    bool SetAnswered(const std::string& keyId)
    {
        const PeerRun run = world.Peer({"--sync", "5", "set", "bound", keyId, R"({"seq":1})"});
        // Both must hold: the peer process ended with status 0 and it printed exactly one
        // successful result. An answer that came twice would count as a failure.
        return run.status == 0 && CountOf(run.out, "result=0\n") == 1;
    }

    bool ServiceLogCounts(const std::string& line, size_t count)
    {
        // At least `count`, because lines from an earlier run of the service stay in the log. The
        // log is fetched afresh on every poll.
        return Eventually([&] { return CountOf(world.ServiceLog(), line) >= count; });
    }

    bool HostLogHolds(const std::string& line)
    {
        return LogHolds([this] { return world.HostLog(); }, line, e2e::kPatience);
    }

    // GoogleTest builds a new fixture for each test, so no logs or processes carry over; it is
    // destroyed only after TearDown has stopped the host.
    e2e::ServiceWorld world;
};

TEST_F(Reconnect, HostStartedBeforeTheMessageServiceServesOnceItIsUp)
{
    ASSERT_TRUE(world.StartHost()) << world.HostLog();
    ASSERT_TRUE(HostLogHolds("the message service is not reachable")) << world.HostLog();
    std::this_thread::sleep_for(kMoreThanOneAttempt);
    ASSERT_TRUE(world.StartMessageService()) << world.ServiceLog();
    ASSERT_TRUE(ServiceLogCounts(kHostConnected, 1)) << world.ServiceLog() << world.HostLog();
    EXPECT_TRUE(SetAnswered("dev-late"));
    const std::string log = world.HostLog();
    // The wait above let further attempts fail, so a count of exactly one shows that repeated
    // failures add no lines.
    EXPECT_EQ(CountOf(log, "L6 0xd00f002 TarnIpc IPC client of module " + std::to_string(DM::kDmModuleId) +
                               ": the message service is not reachable"),
              1u)
        << log;
    // The space before "connected" matters: a line saying "reconnected" would not match, so this
    // also checks that the late first connection is not reported as a reconnection.
    EXPECT_EQ(CountOf(log, "L5 0xd00f002 TarnIpc IPC client of module " + std::to_string(DM::kDmModuleId) +
                               " connected to the message service"),
              1u)
        << log;
}

TEST_F(Reconnect, MessageServiceKilledAndStartedAgainUnderTheRunningHost)
{
    ASSERT_TRUE(world.StartMessageService()) << world.ServiceLog();
    ASSERT_TRUE(world.StartHost()) << world.HostLog();
    // An answered set proves that the host is connected before the kill; what follows is then a
    // lost connection and not a first attempt that failed.
    ASSERT_TRUE(SetAnswered("dev-before"));

    world.KillMessageService();
    ASSERT_TRUE(HostLogHolds("lost the message service")) << world.HostLog();
    EXPECT_FALSE(SetAnswered("dev-while-gone"));
    ASSERT_TRUE(world.StartMessageService()) << world.ServiceLog();
    // The first of the two lines dates from before the kill. Without this wait the next set could
    // reach the new service before the host is back.
    ASSERT_TRUE(ServiceLogCounts(kHostConnected, 2)) << world.ServiceLog() << world.HostLog();
    EXPECT_TRUE(SetAnswered("dev-after"));
    EXPECT_TRUE(world.HostAlive());

    const std::string log = world.HostLog();
    EXPECT_EQ(CountOf(log, "L6 0xd00f002 TarnIpc IPC client of module " + std::to_string(DM::kDmModuleId) +
                               " lost the message service"),
              1u)
        << log;
    // The nine registrations are the message ids that the last test lists one by one.
    EXPECT_EQ(CountOf(log, "L5 0xd00f002 TarnIpc IPC client of module " + std::to_string(DM::kDmModuleId) +
                               " reconnected to the message service at " + world.RunDir() +
                               "/QvDistributedMainService.sock; 9 registrations sent again."),
              1u)
        << log;
    // Attempts that fail during the outage must not be logged as an unreachable service: the one
    // "lost" line stands for the whole outage.
    EXPECT_EQ(CountOf(log, "not reachable"), 0u) << log;
}

TEST_F(Reconnect, FolderOpenToOthersIsRefusedWithOneLineNamingItUntilItIsClosed)
{
    ASSERT_TRUE(world.StartMessageService()) << world.ServiceLog();
    // Opened while the service is already running and before the host starts, so the host's first
    // attempt meets the open folder and a missing service cannot be the cause.
    ASSERT_EQ(::chmod(world.RunDir().c_str(), 0755), 0);
    ASSERT_TRUE(world.StartHost()) << world.HostLog();
    const std::string refusal = "L6 0xd00f002 TarnIpc IPC client of module " + std::to_string(DM::kDmModuleId) +
                                ": connection refused: runtime folder " + world.RunDir() + " is open to other users";
    ASSERT_TRUE(HostLogHolds(refusal)) << world.HostLog();
    std::this_thread::sleep_for(kMoreThanOneAttempt);
    EXPECT_EQ(CountOf(world.HostLog(), refusal), 1u) << world.HostLog();
    // The refusal comes from the host's side before any greeting, so the service must not have
    // seen the host at all.
    EXPECT_EQ(CountOf(world.ServiceLog(), kHostConnected), 0u);

    // The host is not restarted: one of its own later attempts has to notice the new mode.
    ASSERT_EQ(::chmod(world.RunDir().c_str(), 0700), 0);
    ASSERT_TRUE(ServiceLogCounts(kHostConnected, 1)) << world.ServiceLog() << world.HostLog();
    EXPECT_TRUE(SetAnswered("dev-private"));
    EXPECT_EQ(CountOf(world.HostLog(), refusal), 1u);
}

// The test plays the message service: a listening socket, and frames read and written by hand.
class ScriptedService {
public:
    // Listens as soon as it is built, so a host started afterwards can connect before anyone
    // accepts; the connection waits in the backlog. Failure is not thrown but shown by Ready().
    explicit ScriptedService(const std::string& path)
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ready_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 ::listen(listener_, 4) == 0;
    }
    ~ScriptedService()
    {
        Drop();
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    // A copy would close the same descriptors a second time.
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;

    bool Ready() const { return ready_; }

    // Takes the next connection, answers its greeting and reads `count` subscriptions; their
    // message ids in the order they came, empty when anything else came first.
    std::vector<int32_t> AcceptAndReadSubscriptions(size_t count)
    {
        std::vector<int32_t> ids;
        pollfd waiting {listener_, POLLIN, 0};
        if (::poll(&waiting, 1, Patience()) != 1) {
            return ids;
        }
        // Overwrites connection_, so an earlier connection must be ended with Drop() before the
        // next call.
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        wire::FrameHeader hello;
        if (connection_ < 0 || !ReadFrame(&hello) || hello.type != wire::FrameType::kHello) {
            return ids;
        }
        wire::FrameHeader answer;
        answer.type = wire::FrameType::kHelloAck;
        answer.msgId = wire::kHelloAccepted;
        unsigned char bytes[wire::kHeaderSize];
        wire::EncodeHeader(answer, bytes);
        // With MSG_NOSIGNAL a host that has already gone makes send fail; otherwise SIGPIPE would
        // end the test process.
        if (::send(connection_, bytes, sizeof(bytes), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(bytes))) {
            return ids;
        }
        while (ids.size() < count) {
            wire::FrameHeader frame;
            if (!ReadFrame(&frame) || frame.type != wire::FrameType::kSubscribe) {
                return {};
            }
            ids.push_back(frame.msgId);
        }
        return ids;
    }

    // Ends the connection as a dying service would.
    void Drop()
    {
        if (connection_ >= 0) {
            ::close(connection_);
            // Makes a second Drop() harmless, which the destructor relies on. The listener stays
            // open, so the host can reconnect at the same path.
            connection_ = -1;
        }
    }

private:
    // As poll wants it, in whole milliseconds. It bounds each single wait, not a whole frame or a
    // whole list of subscriptions.
    static int Patience() { return static_cast<int>(std::chrono::milliseconds(e2e::kPatience).count()); }

    bool ReadFrame(wire::FrameHeader* header)
    {
        unsigned char bytes[wire::kHeaderSize];
        size_t got = 0;
        // A stream socket may deliver a header in pieces: if the first recv brings 10 bytes, the
        // next one writes at bytes + 10 and asks for 10 fewer.
        while (got < sizeof(bytes)) {
            pollfd waiting {connection_, POLLIN, 0};
            if (::poll(&waiting, 1, Patience()) != 1) {
                return false;
            }
            const ssize_t n = ::recv(connection_, bytes + got, sizeof(bytes) - got, 0);
            // Zero means that the host closed its end, which counts as a failed read just like an
            // error.
            if (n <= 0) {
                return false;
            }
            got += static_cast<size_t>(n);
        }
        // Control frames carry no payload.
        return wire::DecodeHeader(bytes, header) == wire::DecodeStatus::kOk && header->payloadLength == 0;
    }

    int listener_ = -1;
    int connection_ = -1;
    bool ready_ = false;
};

TEST_F(Reconnect, RegistrationsAfterAReconnectAreTheNineOfTheFirstInTheirOrder)
{
    ScriptedService service(world.RunDir() + "/QvDistributedMainService.sock");
    ASSERT_TRUE(service.Ready());
    ASSERT_TRUE(world.StartHost(false));
    // Vectors compare element by element, so a changed order fails as surely as a missing id.
    const std::vector<int32_t> nine {DM::kMsgSetBoundDevice,      DM::kMsgDeleteBoundDevice, DM::kMsgSetPresentDevice,
                                     DM::kMsgDeletePresentDevice, DM::kMsgSetUdidDevice,     DM::kMsgDeleteUdidDevice,
                                     DM::kMsgInsertTrustDevice,   DM::kMsgDeleteTrustDevice, DM::kMsgQueryTrustDevice};
    const std::vector<int32_t> first = service.AcceptAndReadSubscriptions(nine.size());
    EXPECT_EQ(first, nine) << world.HostLog();
    // The connection is dropped only once the host is ready, so that the second round is a
    // reconnection of a fully started host.
    ASSERT_TRUE(world.WaitHostReady()) << world.HostLog();

    service.Drop();
    const std::vector<int32_t> again = service.AcceptAndReadSubscriptions(nine.size());
    // Compared with what was really received the first time, so a difference here points at the
    // reconnect itself.
    EXPECT_EQ(again, first) << world.HostLog();
    EXPECT_TRUE(world.HostAlive());
}

}  // namespace
