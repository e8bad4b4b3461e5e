// What the message service really holds for connections that hold back a frame or do nothing,
// and how many lines a peer can make it write. Raw peers against a real service process.
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <regex>

#include "IpcTestSupport.h"
#include "RawPeer.h"
#include "ServiceProcessTest.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SERVICE_COST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SERVICE_COST_SANITIZED 1
#endif

namespace {

using namespace ipctest;

// A sanitizer's shadow memory and quarantine of freed blocks are resident too: the service's
// memory says nothing about what it holds then, and only the rest of these tests applies.
#ifdef SERVICE_COST_SANITIZED
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

constexpr int32_t kTesterId = 120;
constexpr int32_t kFirstRawId = 3000;
constexpr int32_t kToSelf = 81;
constexpr int32_t kNobodyListens = 82;
constexpr int32_t kAbsentModule = 777;

// The resident memory of a process, in bytes; 0 when unknown.
size_t ResidentBytes(pid_t pid)
{
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
}

// Sends what the socket takes now, without waiting; the bytes sent.
size_t SendWhatFits(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0) {
            break;
        }
        done += static_cast<size_t>(sent);
    }
    return done;
}

class ServiceCostTest : public ServiceProcessTest {
protected:
    ServiceCostTest() : ServiceProcessTest(kTesterId, kToSelf) {}

    void SetUp() override
    {
        // Room for the many connections of these tests, here and in the service.
        rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
};

// Each of many connections holds back the rest of a frame. What the service's memory grows by
// stays within its total, however the connections hold it: past the total, the largest holder
// of its own arriving frame is closed.
struct HoldCase {
    const char* name;
    bool wholeFrameFirst;  // one whole large frame, then one byte of the next; else most of one
};

class HeldFrames : public ServiceCostTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HeldFrames, GrowTheServiceByAtMostHalfAgainItsTotal)
{
    constexpr size_t kConnections = 200;
    constexpr size_t kTotal = 4400000;
    StartWith({"--max-connection-bytes", "1", "--max-total-bytes", std::to_string(kTotal),
               "--max-connections-per-process", "1000", "--stall-ms", "600000"});
    ASSERT_TRUE(Served("before"));
    const size_t before = ResidentBytes(service_.Pid());
    ASSERT_GT(before, 0u);

    const std::string body(wire::kMaxPayload, 'b');
    const std::string whole = Frame(wire::FrameType::kPublish, 0, 0, kNobodyListens, wire::kMaxPayload) + body;
    std::vector<std::unique_ptr<RawConnection>> holders;
    for (size_t i = 0; i < kConnections; ++i) {
        holders.push_back(std::make_unique<RawConnection>(world_.SocketPath()));
        ASSERT_TRUE(holders.back()->Greet(kFirstRawId + static_cast<int32_t>(i))) << world_.ServiceLog();
        if (GetParam().wholeFrameFirst) {
            ASSERT_TRUE(SendAll(holders.back()->Fd(), whole + whole.substr(0, 1)));
        } else {
            SendWhatFits(holders.back()->Fd(), whole.substr(0, whole.size() - 1));
        }
    }
    ASSERT_TRUE(Served("after"));
    const size_t after = ResidentBytes(service_.Pid());
    const size_t growth = after > before ? after - before : 0;
    if (kMemoryMeasurable) {
        EXPECT_LE(growth, kTotal * 3 / 2) << "resident " << before << " -> " << after;
    }
    // Whoever passed the total with its own arriving frame paid for it, with the line that says
    // so; nobody was closed for anything else.
    const std::string log = world_.ServiceLog();
    EXPECT_EQ(CountOf(log, "closed"), CountOf(log, "closed: at the total of ")) << log.substr(0, 4000);
    if (!GetParam().wholeFrameFirst) {
        EXPECT_GT(CountOf(log, "closed: at the total of "), 0u) << log.substr(0, 4000);
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldFrames,
                         ::testing::Values(HoldCase {"whole_frame_then_one_byte", true},
                                           HoldCase {"most_of_one_frame", false}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceCostTest, AnIdleGreetedConnectionCostsAFewKiB)
{
    constexpr size_t kConnections = 800;
    constexpr size_t kAtMostEach = 8 * 1024;
    StartWith({"--max-connections-per-process", "2000", "--max-connections", "5000"});
    // Each has sent and been sent something, so that any buffer it keeps has been made.
    std::vector<std::unique_ptr<RawConnection>> idle;
    const auto greetAll = [&](size_t count) {
        for (size_t i = idle.size(); i < count; ++i) {
            idle.push_back(std::make_unique<RawConnection>(world_.SocketPath()));
            const auto id = kFirstRawId + static_cast<int32_t>(i);
            if (!idle.back()->Greet(id) ||
                !SendAll(idle.back()->Fd(), Frame(wire::FrameType::kPost, id, id, kToSelf, 0))) {
                return false;
            }
            wire::FrameHeader header;
            std::string payload;
            if (!idle.back()->ReadFrame(&header, &payload)) {
                return false;
            }
        }
        return true;
    };
    // The first few settle the allocator's own arenas; the rest are what is measured.
    ASSERT_TRUE(greetAll(50));
    ASSERT_TRUE(Served("before"));
    const size_t before = ResidentBytes(service_.Pid());
    ASSERT_TRUE(greetAll(kConnections)) << world_.ServiceLog().substr(0, 4000);
    ASSERT_TRUE(Served("after"));
    const size_t after = ResidentBytes(service_.Pid());
    const size_t each = (after > before ? after - before : 0) / (kConnections - 50);
    if (kMemoryMeasurable) {
        EXPECT_LE(each, kAtMostEach) << "resident " << before << " -> " << after;
    }
    std::printf("resident bytes per idle connection: %zu\n", each);
}

// The service writes ahead into a module's socket only a few KiB: the rest waits with the
// service, where another sender's frame can take its turn before it.
TEST_F(ServiceCostTest, AtMostAFewKiBWaitUnreadInAModulesSocket)
{
    constexpr int kUnreadAtMost = 16 * 1024;
    StartWith({});
    const std::string small(100, 's');
    const std::string large(static_cast<size_t>(kTarnIpcMaxPayload), 'l');
    int32_t round = 0;
    for (const std::string* payload : {&small, &large}) {
        ++round;
        RawConnection deaf(world_.SocketPath());
        ASSERT_TRUE(deaf.Greet(kFirstRawId + round));
        ASSERT_TRUE(deaf.Subscribe(kNobodyListens + 100 * round));
        ASSERT_TRUE(Served("subscribed"));
        CordaneIPCMessageItem item;
        InitCordaneIPCMessageItem(&item);
        item.msgId = kNobodyListens + 100 * round;
        item.msgLen = static_cast<int32_t>(payload->size());
        item.msgData = const_cast<char*>(payload->data());
        const int count = payload == &small ? 1000 : 20;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(CordanePublishIPCMessage(client_, &item), kTarnIpcOk);
        }
        ASSERT_TRUE(Served("published"));  // handled, and written as far as the socket takes
        int unread = -1;
        ASSERT_EQ(::ioctl(deaf.Fd(), FIONREAD, &unread), 0);
        std::printf("unread in the socket of a module that does not read, %zu-byte items: %d bytes\n", payload->size(),
                    unread);
        EXPECT_GT(unread, 0);
        EXPECT_LE(unread, kUnreadAtMost);
        // The service's own look at the same socket (SIOCOUTQ, which counts the kernel's
        // bookkeeping too), as it reports it on SIGUSR1 once its stall clock has looked.
        const std::string line = "at most ";
        int seen = 0;
        ASSERT_TRUE(Eventually([&] {
            service_.Signal(SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::string log = world_.ServiceLog();
            const size_t at = log.rfind(line);
            seen = at == std::string::npos ? 0 : std::atoi(log.c_str() + at + line.size());
            return seen > 0;
        })) << world_.ServiceLog().substr(0, 4000);
        std::printf("the service saw at most %d bytes unread (SIOCOUTQ)\n", seen);
        EXPECT_LE(seen, kUnreadAtMost);
    }
}

// The lines of a burst and the items they stand for: each plain line one, each summary line
// the number it says were left out.
size_t LinesAndLeftOut(const std::string& log, const std::string& part, size_t* lines)
{
    *lines = 0;
    size_t leftOut = 0;
    std::istringstream in(log);
    std::string line;
    const std::regex more(R"(\.\.\. and ([0-9]+) more like it)");
    while (std::getline(in, line)) {
        if (line.find(part) == std::string::npos) {
            continue;
        }
        ++*lines;
        std::smatch found;
        leftOut += std::regex_search(line, found, more) ? std::stoull(found[1].str()) : 1;
    }
    return leftOut;
}

TEST_F(ServiceCostTest, BurstsOfPostsToAnAbsentModuleAndOfRefusedGreetingsLogFewLinesWithTheirCounts)
{
    constexpr auto kBurst = std::chrono::milliseconds(2500);
    StartWith({"--max-connections-per-process", "100000"});
    RawConnection poster(world_.SocketPath());
    ASSERT_TRUE(poster.Greet(kFirstRawId));
    size_t posted = 0;
    size_t refused = 0;
    std::chrono::steady_clock::duration greetingsTook {};
    std::thread greetings([&] {
        // New connections that each claim the id the tester holds: for the burst's time and, on
        // a slow machine, on until enough were refused to show the limit (the lines allowed
        // grow with the time taken).
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + kBurst;
        const auto latest = start + 6 * kBurst;
        for (auto now = start; (now < until || refused < 150) && now < latest; now = std::chrono::steady_clock::now()) {
            RawConnection claim(world_.SocketPath());
            if (claim.SendHello(kTesterId)) {
                wire::FrameHeader header;
                std::string ignored;
                if (claim.ReadFrame(&header, &ignored) && header.msgId == wire::kHelloModuleInUse) {
                    ++refused;
                }
            }
        }
        greetingsTook = std::chrono::steady_clock::now() - start;
    });
    std::string batch;
    for (int i = 0; i < 64; ++i) {
        batch += Frame(wire::FrameType::kPost, kFirstRawId, kAbsentModule, 5, 0);
    }
    const auto until = std::chrono::steady_clock::now() + kBurst;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(SendAll(poster.Fd(), batch));
        posted += 64;
    }
    greetings.join();
    EXPECT_TRUE(Served("after the bursts"));

    const std::string dropped = "dropped: module 777 is not connected.";
    const std::string taken = "refused: the module id is already connected.";
    size_t droppedLines = 0;
    size_t takenLines = 0;
    // Every item is accounted for within a second or so after the burst: in a line or a count.
    ASSERT_TRUE(Eventually([&] {
        const std::string log = world_.ServiceLog();
        const size_t droppedLeftOut = LinesAndLeftOut(log, dropped, &droppedLines);
        const size_t takenLeftOut = LinesAndLeftOut(log, taken, &takenLines);
        return droppedLeftOut == posted && takenLeftOut == refused;
    })) << "posted "
        << posted << ", refused " << refused << "; lines " << droppedLines << " and " << takenLines << "\n"
        << world_.ServiceLog();
    const std::string log = world_.ServiceLog();
    std::printf("%zu posts to an absent module: %zu lines; %zu refused greetings: %zu lines\n", posted, droppedLines,
                refused, takenLines);
    EXPECT_GT(posted, 1000u);
    EXPECT_GT(refused, 100u);
    // The first line at once, then one a second: a few for each burst, however long it runs.
    EXPECT_LE(droppedLines, 6u);
    EXPECT_LE(takenLines,
              4u + static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(greetingsTook).count()));
    EXPECT_NE(log.find("Item 5 from module 3000 dropped: module 777 is not connected.\n"), std::string::npos);
}

}  // namespace
