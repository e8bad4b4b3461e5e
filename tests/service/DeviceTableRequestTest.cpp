/*
 * Calls the handlers of the device tables directly with hand-built message items and decodes what
 * they hand to FakeIpc. A set or delete that succeeds sends two messages, first the published
 * change notification and then the reply to the sender; one that fails sends the reply alone, with
 * its status code. A get sends one reply with a count, the texts and a result. The service must be
 * initialised before a handler runs, and FakeIpc::Reset separates the messages under test from
 * those of earlier steps.
 */
#include <gtest/gtest.h>

#include "DmProtocol.h"
#include "DmStatus.h"
#include "LogCapture.h"
#include "ServiceFixture.h"

namespace {

using FakeIpc::Sent;

class DeviceTableRequestTest : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        // Init has to precede the Reset below, or its own messages would stand in front of those a
        // test counts.
        Service().Init();
        FakeIpc::Reset();  // forget the registrations and the start-up's own traffic
    }
    void TearDown() override { Service().UnInit(); }

    // Every post must be a reply to the fixture's peer, addressed as the request asked.
    static void ExpectReplyAddressing(const Sent& sent, int syncMsgId)
    {
        EXPECT_EQ(sent.kind, Sent::Post);
        EXPECT_EQ(sent.item.toModuleId, kPeer);
        EXPECT_EQ(sent.item.msgId, kReplyId);
        EXPECT_EQ(sent.item.replyMsgId, -1);
        EXPECT_EQ(sent.item.syncMsgId, syncMsgId);
    }
};

// One row for each change handler. The six differ in message id, table and payload, so the same
// three tests run over all of them.
struct ChangeCase {
    const char* name;
    void (*handler)(CordaneIPCMessageItem*);
    int msgId;
    // Chooses the payload: a set carries a key id and a text, a delete the key id alone.
    bool isSet;
    DM::DatabaseTableType tableType;
    int (DM::DevicePersistence::*get)(const std::string&, std::string&);
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChangeCase; without it a failing row would be printed as raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChangeRequestTest : public DeviceTableRequestTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeRequestTest, NotifiesThenAnswersTheSender)
{
    const auto& c = GetParam();
    std::string payload = c.isSet ? SetRequest("key-1", "{\"deviceId\":\"key-1\"}") : KeyRequest("key-1");
    // The 7 is the sync id, which the reply has to bring back so that the sender can match it to
    // the request.
    auto item = Item(c.msgId, payload, 7);
    c.handler(&item);

    const auto sent = FakeIpc::SentItems();
    ASSERT_EQ(sent.size(), 2u);
    // The order matters: the notification goes out before the sender gets its answer. The delete
    // rows name a key that this test never stored, and that still counts as a change.
    EXPECT_EQ(sent[0].kind, Sent::Publish);
    EXPECT_EQ(sent[0].item.msgId, DM::kMsgDeviceInfoChange);
    EXPECT_EQ(Read<DM::DeviceInfoChangeNotify>(sent[0]).GetTableType(), c.tableType);
    ExpectReplyAddressing(sent[1], 7);
    // The reply consists of a single 32-bit result.
    EXPECT_EQ(sent[1].payload.size(), 4u);
    EXPECT_EQ(Read<DM::DeviceSetResponse>(sent[1]).GetResult(), 0);
}

TEST_P(ChangeRequestTest, ItemWithoutPayloadIsAnsweredUnreadable)
{
    const auto& c = GetParam();
    LogCapture log;
    auto item = Item(c.msgId, "");
    c.handler(&item);
    const auto sent = FakeIpc::SentItems();
    ASSERT_EQ(sent.size(), 1u);  // no notification
    // The item was built without a sync id, so the reply carries 0.
    ExpectReplyAddressing(sent[0], 0);
    EXPECT_EQ(Read<DM::DeviceSetResponse>(sent[0]).GetResult(), DM::kStatusUnreadable);
    EXPECT_EQ(log.Find("Set device message is null.").level, 6);
    EXPECT_EQ(log.Find("Set device message is null.").tag, "DM_IPC");
}

TEST_P(ChangeRequestTest, StoreFailureIsAnsweredWithItsCodeAndNoNotification)
{
    const auto& c = GetParam();
    // An empty key id fails at the store's delete step.
    auto item = Item(c.msgId, c.isSet ? SetRequest("", "{}") : KeyRequest(""));
    c.handler(&item);
    const auto sent = FakeIpc::SentItems();
    ASSERT_EQ(sent.size(), 1u);
    // A set reports the delete code as well, since it fails at the same step of the store.
    EXPECT_EQ(Read<DM::DeviceSetResponse>(sent[0]).GetResult(), DM::kStatusDeleteFailed);
}

// The final argument turns the row's name into the suffix of the test name, such as set_bound.
// googletest needs these to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tables, ChangeRequestTest,
    ::testing::Values(ChangeCase {"set_bound", &DM::DeviceDataMgr::SetBoundDevice, DM::kMsgSetBoundDevice, true,
                                  DM::BOUND_DEVICE_TABLE, &DM::DevicePersistence::GetBoundDevice},
                      ChangeCase {"set_present", &DM::DeviceDataMgr::SetPresentDevice, DM::kMsgSetPresentDevice, true,
                                  DM::PRESENT_DEVICE_TABLE, &DM::DevicePersistence::GetPresentDevice},
                      ChangeCase {"set_udid", &DM::DeviceDataMgr::SetUdidDevice, DM::kMsgSetUdidDevice, true,
                                  DM::UDID_DEVICE_TABLE, &DM::DevicePersistence::GetUdidDevice},
                      ChangeCase {"delete_bound", &DM::DeviceDataMgr::DeleteBoundDevice, DM::kMsgDeleteBoundDevice,
                                  false, DM::BOUND_DEVICE_TABLE, &DM::DevicePersistence::GetBoundDevice},
                      ChangeCase {"delete_present", &DM::DeviceDataMgr::DeletePresentDevice,
                                  DM::kMsgDeletePresentDevice, false, DM::PRESENT_DEVICE_TABLE,
                                  &DM::DevicePersistence::GetPresentDevice},
                      ChangeCase {"delete_udid", &DM::DeviceDataMgr::DeleteUdidDevice, DM::kMsgDeleteUdidDevice, false,
                                  DM::UDID_DEVICE_TABLE, &DM::DevicePersistence::GetUdidDevice}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTableRequestTest, SetStoresTheRecordThatGetAnswers)
{
    auto set = Item(DM::kMsgSetPresentDevice, SetRequest("p1", "{\"deviceId\":\"p1\",\"n\":1}"));
    DM::DeviceDataMgr::SetPresentDevice(&set);
    // Drops the notification and the reply of the set, leaving the get's reply as the sole
    // message.
    FakeIpc::Reset();

    // The message id can be 0 because the handler is called by name and not chosen by id.
    auto get = Item(0, KeyRequest("p1"));
    DM::DeviceDataMgr::GetPresentDevice(&get);
    const auto sent = FakeIpc::SentItems();
    ASSERT_EQ(sent.size(), 1u);
    ExpectReplyAddressing(sent[0], 0);
    const auto response = Read<DM::DeviceGetResponse>(sent[0]);
    EXPECT_EQ(response.GetResult(), 0);
    // The text comes back exactly as it was stored.
    EXPECT_EQ(response.GetDeviceInfoList(), std::vector<std::string> {"{\"deviceId\":\"p1\",\"n\":1}"});
}

TEST_F(DeviceTableRequestTest, GetOfAnAbsentKeyAnswersOneEmptyText)
{
    auto get = Item(0, KeyRequest("none"));
    DM::DeviceDataMgr::GetUdidDevice(&get);
    const auto response = Read<DM::DeviceGetResponse>(FakeIpc::SentItems().at(0));
    EXPECT_EQ(response.GetResult(), DM::kStatusNoRecord);
    // A missing record still yields one text, an empty one, so a caller has to look at the result
    // and not at the count to know whether something was found.
    EXPECT_EQ(response.GetDeviceInfoCount(), 1);
    EXPECT_EQ(response.GetDeviceInfoList(), std::vector<std::string> {""});
}

TEST_F(DeviceTableRequestTest, GetWithoutPayloadAnswersNoTextAndUnreadable)
{
    auto get = Item(0, "");
    DM::DeviceDataMgr::GetBoundDeviceList(&get);
    const auto sent = FakeIpc::SentItems();
    ASSERT_EQ(sent.size(), 1u);
    // Four bytes each for the count and the result, with no text between them.
    EXPECT_EQ(sent[0].payload.size(), 8u);
    const auto response = Read<DM::DeviceGetResponse>(sent[0]);
    EXPECT_EQ(response.GetDeviceInfoCount(), 0);
    EXPECT_EQ(response.GetResult(), DM::kStatusUnreadable);
}

TEST_F(DeviceTableRequestTest, ListAnswersEveryTextInStoreOrder)
{
    for (const char* key : {"a", "b", "c"}) {
        auto set = Item(DM::kMsgSetBoundDevice, SetRequest(key, std::string("{\"k\":\"") + key + "\"}"));
        DM::DeviceDataMgr::SetBoundDevice(&set);
    }
    FakeIpc::Reset();
    // A list query does not use the key id, but the payload must be there:
    // GetWithoutPayloadAnswersNoTextAndUnreadable shows the same handler refusing an empty one.
    auto get = Item(0, KeyRequest("ignored"));
    DM::DeviceDataMgr::GetBoundDeviceList(&get);
    const auto response = Read<DM::DeviceGetResponse>(FakeIpc::SentItems().at(0));
    EXPECT_EQ(response.GetResult(), 0);
    EXPECT_EQ(response.GetDeviceInfoList(),
              (std::vector<std::string> {"{\"k\":\"a\"}", "{\"k\":\"b\"}", "{\"k\":\"c\"}"}));
}

// A reply is sized for what it carries: long texts and more than a hundred short ones still
// arrive whole; only a list beyond the largest message is refused, as a failed query.
TEST_F(DeviceTableRequestTest, GetRepliesAreSizedForTheirTexts)
{
    // The long text goes to the bound table and the many short ones to the present table, so each
    // query below meets one kind of size alone.
    const std::string longText(5000, 'x');
    auto setLong = Item(DM::kMsgSetBoundDevice, SetRequest("long", longText));
    DM::DeviceDataMgr::SetBoundDevice(&setLong);
    for (int i = 0; i < 120; ++i) {
        auto set = Item(DM::kMsgSetPresentDevice, SetRequest("p" + std::to_string(i), "{}"));
        DM::DeviceDataMgr::SetPresentDevice(&set);
    }
    FakeIpc::Reset();

    auto getLong = Item(0, KeyRequest("long"));
    DM::DeviceDataMgr::GetBoundDevice(&getLong);
    auto listShort = Item(0, KeyRequest(""));
    DM::DeviceDataMgr::GetPresentDeviceList(&listShort);
    auto sent = FakeIpc::SentItems();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Read<DM::DeviceGetResponse>(sent[0]).GetDeviceInfoList(), std::vector<std::string> {longText});
    EXPECT_EQ(Read<DM::DeviceGetResponse>(sent[1]).GetDeviceInfoCount(), 120);
    EXPECT_EQ(Read<DM::DeviceGetResponse>(sent[1]).GetResult(), 0);

    // With the 5000 characters stored above, the bound table now holds 5000 + 2 * 60000 = 125000
    // characters of text, more than one message can take.
    const std::string big(60000, 'y');
    for (const char* key : {"big1", "big2"}) {
        auto set = Item(DM::kMsgSetBoundDevice, SetRequest(key, big));
        DM::DeviceDataMgr::SetBoundDevice(&set);
    }
    FakeIpc::Reset();
    auto listBig = Item(0, KeyRequest(""));
    DM::DeviceDataMgr::GetBoundDeviceList(&listBig);
    sent = FakeIpc::SentItems();
    ASSERT_EQ(sent.size(), 1u);
    // Even the refusal is a proper message that can be decoded, with no texts in it rather than a
    // shortened list.
    EXPECT_GT(sent[0].item.msgLen, 0);
    const auto refused = Read<DM::DeviceGetResponse>(sent[0]);
    EXPECT_EQ(refused.GetDeviceInfoCount(), 0);
    EXPECT_EQ(refused.GetResult(), DM::kStatusQueryFailed);
}

TEST_F(DeviceTableRequestTest, RefusedPostIsLoggedWithItsCode)
{
    // Makes the posting of the reply fail with code 5, while the store itself goes on working.
    FakeIpc::SetPostResult(5);
    LogCapture log;
    auto item = Item(DM::kMsgSetBoundDevice, SetRequest("k", "{}"), 3);
    DM::DeviceDataMgr::SetBoundDevice(&item);
    EXPECT_TRUE(log.Contains("PostIpc syncMsgId:3, msgId:" + std::to_string(kReplyId) +
                             ", toModuleId:" + std::to_string(kPeer) + ", ret:5"));
    EXPECT_EQ(log.Find("ipc CordanePostIPCMessageClient ret: 5").level, 6);
    // This line carries 0 although the post gave 5; the post's own code stands in the two lines
    // checked before.
    EXPECT_EQ(log.Find("Post set device result failed, ret: 0").level, 6);
    std::string stored;
    std::vector<std::string> list;
    // Reads the store through a client of its own, past the handlers, to show that a lost reply
    // does not undo the change.
    DM::DevicePersistence reader;
    ASSERT_TRUE(reader.InitClient());
    EXPECT_EQ(reader.GetBoundDevice("k", stored), 0);  // the change stays done
}

// Payloads that end early or lie about their lengths read as empty texts; nothing is read
// outside the payload (run under AddressSanitizer).
TEST_F(DeviceTableRequestTest, MalformedPayloadsReadAsEmptyTexts)
{
    // A text is a 32-bit length, lowest byte first, followed by its bytes. The second row
    // announces 5 bytes and has 2; the last has a good key id "k", then announces 16 bytes and has
    // 5. The explicit sizes are needed because the literals contain zero bytes, and the literals
    // are split so that letters such as a and b are not taken into the hexadecimal escape before
    // them.
    const std::string cases[] = {
        std::string("\x01", 1),
        std::string("\x05\x00\x00\x00"
                    "ab",
                    6),
        std::string("\xff\xff\xff\xff"
                    "abcd",
                    8),
        std::string("\x00\x00\x00\x7f"
                    "abcd",
                    8),
        std::string("\x01\x00\x00\x00"
                    "k"
                    "\x10\x00\x00\x00"
                    "short",
                    14),
    };
    for (const auto& payload : cases) {
        FakeIpc::Reset();
        auto set = Item(DM::kMsgSetBoundDevice, payload);
        DM::DeviceDataMgr::SetBoundDevice(&set);
        auto del = Item(DM::kMsgDeleteBoundDevice, payload);
        DM::DeviceDataMgr::DeleteBoundDevice(&del);
        auto get = Item(0, payload);
        DM::DeviceDataMgr::GetBoundDevice(&get);
        // Only posts are counted. The last payload has a readable key id, so its delete can
        // succeed and publish a notification as well.
        std::vector<Sent> replies;
        for (const auto& sent : FakeIpc::SentItems()) {
            if (sent.kind == Sent::Post) {
                replies.push_back(sent);
            }
        }
        // One reply for each of the three requests, in the order of the calls, so index 0 belongs
        // to the set.
        ASSERT_EQ(replies.size(), 3u);
        EXPECT_NE(Read<DM::DeviceSetResponse>(replies[0]).GetResult(), 0);  // no key id, or no text
    }
}

}  // namespace
