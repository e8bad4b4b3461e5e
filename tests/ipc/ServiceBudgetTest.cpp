// The message service's log lines have a budget for the whole service: posts to ever new absent
// module ids cost a few lines a second, not one per id.
#include <chrono>
#include <string>

#include "IpcTestSupport.h"
#include "RawPeer.h"
#include "ServiceProcessTest.h"

namespace {

using namespace ipctest;

constexpr int32_t kTesterId = 130;
constexpr int32_t kToSelf = 91;
constexpr int32_t kPosterId = 4000;
constexpr int32_t kFirstAbsent = 50000;
constexpr int kAbsentIds = 1024;

class ServiceBudgetTest : public ServiceProcessTest {
protected:
    ServiceBudgetTest() : ServiceProcessTest(kTesterId, kToSelf) {}
};

TEST_F(ServiceBudgetTest, PostsToAThousandAbsentIdsWriteAboutTenLinesASecond)
{
    StartWith({});
    RawConnection poster(world_.SocketPath());
    ASSERT_TRUE(poster.Greet(kPosterId));
    std::string round;
    for (int i = 0; i < kAbsentIds; ++i) {
        round += Frame(wire::FrameType::kPost, kPosterId, kFirstAbsent + i, 5, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::seconds(3);
    size_t posted = 0;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(SendAll(poster.Fd(), round));
        posted += kAbsentIds;
    }
    EXPECT_TRUE(Served("after the posts"));
    // The budget's own line tells what it left out, within a second or so.
    EXPECT_TRUE(ServiceLogHolds("kinds left out: more than 10 lines a second.")) << world_.ServiceLog().substr(0, 4000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string log = world_.ServiceLog();
    const size_t lines = CountOf(log, "is not connected.");
    const size_t told = CountOf(log, "kinds left out");
    std::printf("%zu posts to %d absent ids in %.1f s: %zu lines, %zu budget lines\n", posted, kAbsentIds, seconds,
                lines, told);
    EXPECT_GT(posted, size_t {kAbsentIds});
    // Ten a second and one that sums up, with a second of slack at either end.
    EXPECT_LE(lines, static_cast<size_t>(10 * (seconds + 2))) << log.substr(0, 4000);
    EXPECT_LE(told, static_cast<size_t>(seconds + 2));
}

}  // namespace
