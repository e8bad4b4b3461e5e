#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "DmProtocol.h"
#include "DmStatus.h"
#include "LogCapture.h"
#include "ServiceFixture.h"

namespace {

class LifecycleTest : public ServiceFixture {};

// Ids stay in the order Registrations() lists them, so comparing with kServedIds also catches a
// handler that is registered twice or out of turn.
std::vector<int> RegisteredIds()
{
    std::vector<int> ids;
    for (const auto& registration : FakeIpc::Registrations()) {
        ids.push_back(registration.msgId);
    }
    return ids;
}

const std::vector<int> kServedIds {DM::kMsgSetBoundDevice,      DM::kMsgDeleteBoundDevice, DM::kMsgSetPresentDevice,
                                   DM::kMsgDeletePresentDevice, DM::kMsgSetUdidDevice,     DM::kMsgDeleteUdidDevice,
                                   DM::kMsgInsertTrustDevice,   DM::kMsgDeleteTrustDevice, DM::kMsgQueryTrustDevice};

TEST_F(LifecycleTest, InitRegistersTheNineHandlersThenOpensTheStores)
{
    LogCapture log;
    Service().Init();
    EXPECT_EQ(RegisteredIds(), kServedIds);
    const auto messages = log.Messages();
    // Must stop the test here, because front() and back() on an empty vector are undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Init DeviceDataMgr.");
    EXPECT_EQ(messages.back(), "Init DeviceDataMgr finished.");
    EXPECT_TRUE(log.Contains("Create device table finished."));
    EXPECT_TRUE(log.Contains("Update present device list."));
    EXPECT_TRUE(std::filesystem::exists(DbFile()));
    Service().UnInit();
}

TEST_F(LifecycleTest, SecondInitRegistersNothingButOpensAgain)
{
    Service().Init();
    LogCapture log;
    Service().Init();
    EXPECT_TRUE(log.Contains("ipcClient is ready."));
    // One client and nine ids, not two and eighteen, show that the second Init reused the client,
    // while the table line below shows that it still went through opening the store.
    EXPECT_EQ(FakeIpc::ClientsCreated(), 1);
    EXPECT_EQ(RegisteredIds(), kServedIds);
    EXPECT_TRUE(log.Contains("Create device table."));
    Service().UnInit();
}

TEST_F(LifecycleTest, UnInitTwiceThenInitAgain)
{
    Service().Init();
    Service().UnInit();
    EXPECT_EQ(FakeIpc::ClientsDestroyed(), 1);
    EXPECT_TRUE(FakeIpc::Registrations().empty());

    LogCapture log;
    // With the client already gone, this call must still run through to its finishing line and
    // leave the destroyed count at 1.
    Service().UnInit();
    EXPECT_EQ(log.Messages().front(), "UnInit DeviceDataMgr.");
    EXPECT_TRUE(log.Contains("ipcClient is null."));
    EXPECT_EQ(log.Messages().back(), "UnInit DeviceDataMgr finished.");
    EXPECT_EQ(FakeIpc::ClientsDestroyed(), 1);

    Service().Init();
    // The count runs on from the first Init, so the restart makes it 2.
    EXPECT_EQ(FakeIpc::ClientsCreated(), 2);
    EXPECT_EQ(RegisteredIds(), kServedIds);
    Service().UnInit();
}

TEST_F(LifecycleTest, NoClientMeansNothingRegisteredAndALaterInitRetries)
{
    FakeIpc::RefuseClients(true);
    Service().Init();
    EXPECT_TRUE(FakeIpc::Registrations().empty());
    FakeIpc::RefuseClients(false);
    Service().Init();
    EXPECT_EQ(RegisteredIds(), kServedIds);
    Service().UnInit();
}

TEST_F(LifecycleTest, UnInitAfterAFailedLoadKeepsTheFile)
{
    std::filesystem::create_directories(std::filesystem::path(DbFile()).parent_path());
    const std::string garbage(2048, 'Z');
    // The temporary stream closes at the end of this statement, so all 2048 bytes are on disk
    // before Init looks at them.
    std::ofstream(DbFile(), std::ios::binary) << garbage;
    LogCapture log;
    Service().Init();
    EXPECT_FALSE(log.Contains("Update present device list."));  // nothing after the failed start
    Service().UnInit();
    std::ifstream in(DbFile(), std::ios::binary);
    // A byte-for-byte match shows that neither the failed load nor UnInit saved over the file.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

TEST_F(LifecycleTest, GetInstanceGivesOneObjectToConcurrentFirstCallers)
{
    std::vector<DM::DeviceDataMgr*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own slot and the vector never grows, so no lock is needed; i
        // is captured by value because the loop goes on changing it.
        threads.emplace_back([&seen, i] { seen[i] = &DM::DeviceDataMgr::GetInstance(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (auto* instance : seen) {
        EXPECT_EQ(instance, seen[0]);
    }
}

// Handlers are served from their registration on, also while the store is still opening:
// requests then meet either the unopened store (its failure codes) or the open one.
TEST_F(LifecycleTest, HandlersServedWhileTheStoreOpens)
{
    std::atomic<bool> started {false};
    std::atomic<bool> stop {false};
    std::thread requester([&] {
        started = true;
        int n = 0;
        while (!stop.load()) {
            // The keys cycle through k0, k1, k2, k3 and back to k0, so sets also replace records.
            auto item = Item(DM::kMsgSetBoundDevice, SetRequest("k" + std::to_string(n++ % 4), "{}"));
            DM::DeviceDataMgr::SetBoundDevice(&item);
        }
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    Service().Init();
    stop = true;
    // The requester has to end before the sent items are read and before UnInit takes the client
    // away.
    requester.join();
    for (const auto& sent : FakeIpc::SentItems()) {
        if (sent.kind == FakeIpc::Sent::Post) {
            const int result = Read<DM::DeviceSetResponse>(sent).GetResult();
            // Timing decides which result a request gets, so each of the three is accepted.
            EXPECT_TRUE(result == 0 || result == DM::kStatusDeleteFailed || result == DM::kStatusAddFailed) << result;
        }
    }
    Service().UnInit();
}

}  // namespace
