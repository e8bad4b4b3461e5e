// What one local process can make the message service hold: descriptors, silent connections,
// subscriptions and buffered bytes. Each limit closes or pauses only what passes it; the other
// modules are served throughout.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "IpcTestSupport.h"
#include "wire/Frame.h"
#include "wire/SocketIo.h"

namespace {

using namespace ipctest;
namespace wire = tarn_ipc::wire;

constexpr int32_t kTesterId = 110;
constexpr int32_t kRawId = 510;
constexpr int32_t kToSelf = 71;
constexpr int32_t kBig = 72;

std::string Frame(wire::FrameType type, int32_t from, int32_t to, int32_t msgId, uint32_t length)
{
    wire::FrameHeader header;
    header.type = type;
    header.fromModuleId = from;
    header.toModuleId = to;
    header.msgId = msgId;
    header.payloadLength = length;
    unsigned char bytes[wire::kHeaderSize];
    wire::EncodeHeader(header, bytes);
    return std::string(reinterpret_cast<char*>(bytes), wire::kHeaderSize);
}

bool SendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        done += static_cast<size_t>(sent);
    }
    return true;
}

// A connection made by hand, closed with the object.
class RawConnection {
public:
    explicit RawConnection(const std::string& path)
    {
        std::string error;
        fd_ = wire::ConnectUnix(path, &error);
    }
    ~RawConnection()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    int Fd() const { return fd_; }

    // Greets as `moduleId` and reads the answer; true when accepted.
    bool Greet(int32_t moduleId) { return SendHello(moduleId) && Welcomed(); }

    // The greeting alone: it waits in the socket until the service accepts the connection.
    bool SendHello(int32_t moduleId) { return SendAll(fd_, Frame(wire::FrameType::kHello, moduleId, 0, 0, 0)); }

    // Reads the answer to the greeting; true when accepted (false if none comes within the
    // patience).
    bool Welcomed(int timeoutMs = 60000)
    {
        unsigned char answer[wire::kHeaderSize];
        size_t got = 0;
        while (got < sizeof(answer)) {
            pollfd waiting {fd_, POLLIN, 0};
            if (::poll(&waiting, 1, timeoutMs) != 1) {
                return false;
            }
            const ssize_t n = ::recv(fd_, answer + got, sizeof(answer) - got, 0);
            if (n <= 0) {
                return false;
            }
            got += static_cast<size_t>(n);
        }
        wire::FrameHeader header;
        return wire::DecodeHeader(answer, &header) == wire::DecodeStatus::kOk &&
               header.type == wire::FrameType::kHelloAck && header.msgId == wire::kHelloAccepted;
    }

    // Reads and drops everything until the service closes the connection; false if it does not
    // within the patience.
    bool EndsWithinPatience(int timeoutMs = 60000) const
    {
        char sink[64 * 1024];
        for (;;) {
            pollfd waiting {fd_, POLLIN, 0};
            if (::poll(&waiting, 1, timeoutMs) != 1) {
                return false;
            }
            const ssize_t got = ::recv(fd_, sink, sizeof(sink), 0);
            if (got <= 0) {
                return true;
            }
        }
    }

    // True when the service has closed it already (nothing more to wait for).
    bool EndedNow() const
    {
        char probe = 0;
        pollfd waiting {fd_, POLLIN, 0};
        return ::poll(&waiting, 1, 0) == 1 && ::recv(fd_, &probe, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    }

private:
    int fd_ = -1;
};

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

class ServiceLimitsTest : public ::testing::Test {
protected:
    // Starts the service with these options and a client of the tester's own.
    void StartWith(const std::vector<std::string>& args, const std::function<void()>& inChild = {})
    {
        ::setenv("VERLO_MIN_LEVEL", "0", 1);  // the service's progress lines too
        ASSERT_TRUE(world_.StartService(service_, args, inChild)) << world_.ServiceLog();
        Inbox::Get().Reset();
        client_ = CreateIPCMessageClient(kTesterId, 0, 0, kPipeName);
        ASSERT_NE(client_, nullptr);
        ASSERT_EQ(CordaneRegisterMessageCallback(client_, kToSelf, Collect), 0);
    }

    void TearDown() override
    {
        if (client_ != nullptr) {
            DestoryIPCMessageClient(client_);
        }
    }

    // A round trip through the service to ourselves: it still serves its modules.
    bool Served(const std::string& text)
    {
        const size_t before = Inbox::Get().Of(kToSelf).size();
        if (PostTo(client_, kTesterId, kToSelf, text) != kTarnIpcOk || !Inbox::Get().WaitFor(kToSelf, before + 1)) {
            return false;
        }
        return Inbox::Get().Of(kToSelf).back().payload == text;
    }

    bool ServiceLogHolds(const std::string& line)
    {
        return Eventually([&] { return world_.ServiceLog().find(line) != std::string::npos; });
    }

    IpcWorld world_;
    ChildProcess service_;
    void* client_ = nullptr;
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

TEST_F(ServiceLimitsTest, ModuleThatDoesNotReadIsClosedWhenItsQueuePassesItsShare)
{
    StartWith({"--max-connection-bytes", "1"});  // raised to its least: two whole frames
    RawConnection deaf(world_.SocketPath());
    ASSERT_TRUE(deaf.Greet(kRawId));
    ASSERT_TRUE(SendAll(deaf.Fd(), Frame(wire::FrameType::kSubscribe, kRawId, 0, kBig, 0)));
    EXPECT_TRUE(Served("subscribed"));  // our frames are handled in order after its subscription

    // Published to it alone, and it does not read.
    const std::string payload(static_cast<size_t>(kTarnIpcMaxPayload), 'q');
    CordaneIPCMessageItem item;
    InitCordaneIPCMessageItem(&item);
    item.msgId = kBig;
    item.msgLen = static_cast<int32_t>(payload.size());
    item.msgData = const_cast<char*>(payload.data());
    constexpr size_t kPublished = 8;
    for (size_t i = 0; i < kPublished; ++i) {
        ASSERT_EQ(CordanePublishIPCMessage(client_, &item), kTarnIpcOk);
    }
    ASSERT_TRUE(ServiceLogHolds("Connection of module 510 closed: it holds ")) << world_.ServiceLog();
    EXPECT_TRUE(deaf.EndsWithinPatience());
    EXPECT_TRUE(Served("the reader is served"));
}

TEST_F(ServiceLimitsTest, PartialFramesPastTheTotalCloseTheConnectionThatPassedIt)
{
    // Three frames short by a byte hold three payloads; the total allows two and a bit.
    const size_t total = 2 * (wire::kHeaderSize + wire::kMaxPayload) + wire::kMaxPayload / 2;
    StartWith({"--max-connection-bytes", "1", "--max-total-bytes", std::to_string(total)});
    const std::string body(wire::kMaxPayload - 1, 'h');
    std::vector<std::unique_ptr<RawConnection>> holders;
    for (int32_t i = 0; i < 3; ++i) {
        holders.push_back(std::make_unique<RawConnection>(world_.SocketPath()));
        ASSERT_TRUE(holders.back()->Greet(kRawId + i));
        // The service may close this one while it is being sent: that is the point.
        SendAll(holders.back()->Fd(),
                Frame(wire::FrameType::kPost, kRawId + i, kTesterId, kToSelf, wire::kMaxPayload) + body);
    }
    ASSERT_TRUE(ServiceLogHolds("closed: all connections hold ")) << world_.ServiceLog();
    size_t ended = 0;
    ASSERT_TRUE(Eventually([&] {
        ended = 0;
        for (const auto& holder : holders) {
            ended += holder->EndedNow() ? 1 : 0;
        }
        return ended >= 1;
    }));
    EXPECT_EQ(ended, 1u);
    EXPECT_EQ(CountOf(world_.ServiceLog(), "closed: all connections hold "), 1u) << world_.ServiceLog();

    // The two that fit finish their frames and are delivered.
    const size_t before = Inbox::Get().Of(kToSelf).size();
    for (const auto& holder : holders) {
        if (!holder->EndedNow()) {
            ASSERT_TRUE(SendAll(holder->Fd(), "h"));
        }
    }
    ASSERT_TRUE(Inbox::Get().WaitFor(kToSelf, before + 2)) << world_.ServiceLog();
    EXPECT_TRUE(Served("others still served"));
}

}  // namespace
