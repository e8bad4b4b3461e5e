/*
 * Exercises the trusted-device requests by passing hand-built IPC items straight to the service's
 * static handlers. Only a query is answered, so the effect of an insert or delete is seen by
 * querying the same pair of ids afterwards. An empty answer stands for no record.
 */
#include <gtest/gtest.h>

#include "DmProtocol.h"
#include "LogCapture.h"
#include "ServiceFixture.h"

namespace {

class TrustDeviceRequestTest : public ServiceFixture {
protected:
    void TearDown() override { Service().UnInit(); }

    std::string Query(const std::string& deviceId, const std::string& groupId)
    {
        // Clears earlier sent items so that exactly one reply can be counted; check anything sent
        // before this call first.
        FakeIpc::Reset();
        auto item = Item(DM::kMsgQueryTrustDevice, TrustRequest(deviceId, groupId, "ignored"), 4);
        DM::DeviceDataMgr::QueryTrustDevice(&item);
        const auto sent = FakeIpc::SentItems();
        EXPECT_EQ(sent.size(), 1u);
        // Guards sent[0]; ASSERT cannot be used in a function that returns a string.
        if (sent.size() != 1) {
            return "<no reply>";
        }
        EXPECT_EQ(sent[0].item.toModuleId, kPeer);
        // The request's replyMsgId becomes the reply's msgId, and the sync id 4 is handed back
        // unchanged.
        EXPECT_EQ(sent[0].item.msgId, kReplyId);
        EXPECT_EQ(sent[0].item.replyMsgId, -1);
        EXPECT_EQ(sent[0].item.syncMsgId, 4);
        return Read<DM::TrustDeviceResponse>(sent[0]).GetExtInfo();
    }

    void Send(void (*handler)(CordaneIPCMessageItem*), int msgId, const std::string& payload)
    {
        auto item = Item(msgId, payload);
        handler(&item);
    }
};

TEST_F(TrustDeviceRequestTest, InsertUpdateQueryDeleteInWireOrder)
{
    Service().Init();
    FakeIpc::Reset();
    Send(&DM::DeviceDataMgr::InsertTrustDevice, DM::kMsgInsertTrustDevice, TrustRequest("A", "B", "E"));
    EXPECT_TRUE(FakeIpc::SentItems().empty());  // an insert is not answered
    EXPECT_EQ(Query("A", "B"), "E");
    EXPECT_EQ(Query("B", "A"), "");  // device id first, group id second

    Send(&DM::DeviceDataMgr::InsertTrustDevice, DM::kMsgInsertTrustDevice, TrustRequest("A", "B", "D"));
    // A second insert for the same pair replaces E with D.
    EXPECT_EQ(Query("A", "B"), "D");

    FakeIpc::Reset();
    // The ext info differs from the stored D, yet the record goes: the two ids alone select it.
    Send(&DM::DeviceDataMgr::DeleteTrustDevice, DM::kMsgDeleteTrustDevice, TrustRequest("A", "B", "whatever"));
    EXPECT_TRUE(FakeIpc::SentItems().empty());
    EXPECT_EQ(Query("A", "B"), "");
}

TEST_F(TrustDeviceRequestTest, RequestsWithoutPayloadAreDropped)
{
    Service().Init();
    FakeIpc::Reset();
    LogCapture log;
    // An empty payload makes Item() pass a null msgData with length 0.
    Send(&DM::DeviceDataMgr::QueryTrustDevice, DM::kMsgQueryTrustDevice, "");
    Send(&DM::DeviceDataMgr::InsertTrustDevice, DM::kMsgInsertTrustDevice, "");
    Send(&DM::DeviceDataMgr::DeleteTrustDevice, DM::kMsgDeleteTrustDevice, "");
    EXPECT_TRUE(FakeIpc::SentItems().empty());
    EXPECT_EQ(log.Find("Parse trust device message is null.").level, 6);
    EXPECT_EQ(log.Find("Parse query trust device failed.").level, 5);
    EXPECT_EQ(log.Find("Parse insert trust device failed.").level, 5);
    EXPECT_EQ(log.Find("Parse delete trust device failed.").level, 5);
}

TEST_F(TrustDeviceRequestTest, RequestsBeforeTheListOpensChangeNothing)
{
    // Handlers are live before Init() opens the list.
    Send(&DM::DeviceDataMgr::InsertTrustDevice, DM::kMsgInsertTrustDevice, TrustRequest("A", "B", "E"));
    EXPECT_EQ(Query("A", "B"), "");
    Service().Init();
    // Still empty after Init, so the early insert was dropped and not kept for later.
    EXPECT_EQ(Query("A", "B"), "");
}

}  // namespace
