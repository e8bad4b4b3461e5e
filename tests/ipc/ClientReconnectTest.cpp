// A client outlives its message service: the service killed and started again under it.
#include <signal.h>
#include <sys/wait.h>

#include "IpcTestSupport.h"

namespace {

using namespace ipctest;

// The client is both sender and receiver: it is created as this module, posts kToSelf to its own
// module id and publishes the news ids it registered for. One process can so check both routes
// without a peer.
constexpr int32_t kModule = 120;
constexpr int32_t kToSelf = 61;
constexpr int32_t kNewsA = 62;
constexpr int32_t kNewsB = 63;

// Leaves toModuleId at the 0 that the init call gave it, because a publication goes to whoever
// registered for the id.
int PublishTo(void* client, int32_t msgId, const std::string& payload)
{
    CordaneIPCMessageItem item;
    InitCordaneIPCMessageItem(&item);
    item.msgId = msgId;
    item.msgLen = static_cast<int32_t>(payload.size());
    item.msgData = const_cast<char*>(payload.data());
    return CordanePublishIPCMessage(client, &item);
}

TEST(ClientReconnectTest, ServiceKilledAndStartedAgainServesTheSameClient)
{
    IpcWorld world;
    ChildProcess service;
    ASSERT_TRUE(world.StartService(service));
    ClientLog log;
    Inbox::Get().Reset();
    void* client = CreateIPCMessageClient(kModule, 0, 0, kPipeName);
    ASSERT_NE(client, nullptr);
    // These three ids are the "3 registrations" that the log text checked below counts, so the
    // list and that text change together.
    for (const int32_t id : {kToSelf, kNewsA, kNewsB}) {
        ASSERT_EQ(CordaneRegisterMessageCallback(client, id, Collect), 0);
    }
    ASSERT_EQ(PostTo(client, kModule, kToSelf, "before"), kTarnIpcOk);
    ASSERT_TRUE(Inbox::Get().WaitFor(kToSelf, 1));

    ASSERT_TRUE(service.Signal(SIGKILL));
    service.Wait();
    // The kill reaches the client through its connection, at a moment of its own. Without this
    // wait the post that follows could run before the loss was noticed.
    ASSERT_TRUE(Eventually([&] { return log.Count("lost the message service", 6) == 1; })) << log.All();
    EXPECT_EQ(PostTo(client, kModule, kToSelf, "while gone"), kTarnIpcDisconnected);
    EXPECT_EQ(PublishTo(client, kNewsA, "while gone"), kTarnIpcDisconnected);

    // A killed service leaves its socket behind; the new one replaces it.
    ASSERT_TRUE(world.StartService(service));
    // Posts fail until the client has reconnected, and the first accepted one ends the loop.
    ASSERT_TRUE(Eventually([&] { return PostTo(client, kModule, kToSelf, "after") == kTarnIpcOk; }));
    ASSERT_TRUE(Inbox::Get().WaitFor(kToSelf, 2));
    // Had the refused "while gone" been kept and delivered late, it would be the second message or
    // come after it, and the inbox would not hold just "before" and "after".
    EXPECT_EQ(Inbox::Get().Of(kToSelf).back().payload, "after");
    // Publications reach it again: its subscriptions were sent again.
    ASSERT_EQ(PublishTo(client, kNewsB, "news"), kTarnIpcOk);
    ASSERT_TRUE(Inbox::Get().WaitFor(kNewsB, 1));
    // PublishTo leaves fromModuleId at 0, so the sender's id was filled in on the way.
    EXPECT_EQ(Inbox::Get().Of(kNewsB).front().fromModuleId, kModule);

    // One loss and one return; the absence between them says nothing more.
    EXPECT_EQ(log.Count("lost the message service", 6), 1u) << log.All();
    EXPECT_EQ(
        log.Count("reconnected to the message service at " + world.SocketPath() + "; 3 registrations sent again.", 5),
        1u)
        << log.All();
    EXPECT_EQ(log.Count("not reachable"), 0u) << log.All();
    DestoryIPCMessageClient(client);
}

// No service is started here: creating the client and registering a callback must both succeed
// without one, and the teardown must return although no connection was ever made.
TEST(ClientReconnectTest, DestroyingAClientThatWaitsForItsServiceEndsAtOnce)
{
    IpcWorld world;
    ClientLog log;
    void* client = CreateIPCMessageClient(kModule, 0, 0, kPipeName);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(CordaneRegisterMessageCallback(client, kToSelf, Collect), 0);
    EXPECT_EQ(UnRegisterMessageCallbackAllIPCMessageClient(client), kTarnIpcOk);
    EXPECT_EQ(DestoryIPCMessageClient(client), kTarnIpcOk);
}

// What a tool asks to say why it cannot reach the service instead of waiting for it.
TEST(ClientReconnectTest, ConnectionStateSaysWhyTheClientIsNotConnected)
{
    IpcWorld world;
    char reason[256] = {};
    EXPECT_EQ(TarnIpcConnectionState(nullptr, reason, sizeof reason), kTarnIpcNoClient);

    void* client = CreateIPCMessageClient(kModule, 0, 0, kPipeName);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(TarnIpcConnectionState(client, reason, sizeof reason), kTarnIpcServiceAbsent);
    EXPECT_NE(std::string(reason).find(world.RunDir()), std::string::npos) << reason;

    ChildProcess service;
    ASSERT_TRUE(world.StartService(service));
    ASSERT_TRUE(Eventually([&] { return TarnIpcConnectionState(client, reason, sizeof reason) == kTarnIpcConnected; }));
    EXPECT_STREQ(reason, "");

    // The first attempt is made inside the creation, so its answer is there at once.
    void* rival = CreateIPCMessageClient(kModule, 0, 0, kPipeName);
    ASSERT_NE(rival, nullptr);
    EXPECT_EQ(TarnIpcConnectionState(rival, reason, sizeof reason), kTarnIpcModuleIdTaken);
    EXPECT_STREQ(reason, ("module id " + std::to_string(kModule) + " is taken by another connection").c_str());
    // A short buffer gets the start of the reason, ended.
    char cut[7] = {'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(TarnIpcConnectionState(rival, cut, sizeof cut), kTarnIpcModuleIdTaken);
    EXPECT_STREQ(cut, "module");
    DestoryIPCMessageClient(rival);

    ASSERT_TRUE(service.Signal(SIGKILL));
    service.Wait();
    ASSERT_TRUE(
        Eventually([&] { return TarnIpcConnectionState(client, reason, sizeof reason) == kTarnIpcServiceAbsent; }));
    DestoryIPCMessageClient(client);
}

}  // namespace
