// ipc_test_peer <module id>: a module in a process of its own for the IPC tests. It answers the
// requests of PeerProtocol.h, writes one byte to stdout once its handlers are registered with
// the service, and ends on SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "DmProtocol.h"
#include "PeerProtocol.h"
#include "tarn_ipc/TarnIpc.h"

namespace {

// Set once in main before any handler is registered, so the handlers read it without a lock.
void* client = nullptr;
int32_t selfId = 0;
std::mutex syncMutex;
std::condition_variable syncDone;
// Guarded by syncMutex. The flag remembers that the item came back even if that happens before
// main starts to wait.
bool synced = false;

// Unpacks an item's payload for reading. The order of the members matters: stream is given the
// address of channel, so channel must be built first and destroyed last.
struct Received {
    // A negative length counts as empty; cast to unsigned it would become a huge size.
    explicit Received(CordaneIPCMessageItem* item)
        : channel(item->msgData, item->msgLen > 0 ? static_cast<unsigned int>(item->msgLen) : 0, true),
          stream(&channel, false)
    {
    }
    IpcBufferBuild channel;
    DataStream stream;
};

void Post(int32_t to, int32_t msgId, const std::string& payload, int32_t fromModuleId = 0)
{
    CordaneIPCMessageItem item;
    InitCordaneIPCMessageItem(&item);
    item.toModuleId = to;
    item.fromModuleId = fromModuleId;
    item.msgId = msgId;
    item.msgLen = static_cast<int32_t>(payload.size());
    item.msgData = const_cast<char*>(payload.data());
    CordanePostIPCMessageClient(client, &item);
}

// Answers with the sender's id, the text and the addressed id, so the requester can check how the
// item arrived here. The reply goes out under the request's replyMsgId and carries its syncMsgId
// back.
void OnEcho(CordaneIPCMessageItem* item)
{
    Received in(item);
    const std::string text = in.stream.ReadString();
    CordaneIPCMessageItem reply;
    InitCordaneIPCMessageItem(&reply);
    const std::string payload =
        peer::Writer(text.size() + 64).Int(item->fromModuleId).Text(text).Int(item->toModuleId).Bytes();
    reply.toModuleId = item->fromModuleId;
    reply.msgId = item->replyMsgId;
    reply.replyMsgId = -1;
    reply.syncMsgId = item->syncMsgId;
    reply.msgLen = static_cast<int32_t>(payload.size());
    reply.msgData = const_cast<char*>(payload.data());
    CordanePostIPCMessageClient(client, &reply);
}

void OnNews(CordaneIPCMessageItem* item)
{
    Received in(item);
    Post(item->fromModuleId, peer::kNewsSeen,
         peer::Writer().Int(item->fromModuleId).Text(in.stream.ReadString()).Bytes());
}

// Passes the text on as news by publishing it, so unlike Post it names no receiving module.
void OnAskPublish(CordaneIPCMessageItem* item)
{
    Received in(item);
    const std::string payload = peer::Writer().Text(in.stream.ReadString()).Bytes();
    CordaneIPCMessageItem news;
    InitCordaneIPCMessageItem(&news);
    news.msgId = peer::kPeerNews;
    news.msgLen = static_cast<int32_t>(payload.size());
    news.msgData = const_cast<char*>(payload.data());
    CordanePublishIPCMessage(client, &news);
}

// Posts with kForgedId as the sender in place of this module's own id.
void OnForge(CordaneIPCMessageItem* item)
{
    Post(item->fromModuleId, peer::kForged, peer::Writer().Text("forged").Bytes(), peer::kForgedId);
}

// Numbers the items from 0 in sending order, so a count of 3 posts 0, 1 and 2; a count of zero or
// less posts nothing.
void OnBurst(CordaneIPCMessageItem* item)
{
    Received in(item);
    const int32_t count = in.stream.ReadInt32();
    for (int32_t i = 0; i < count; ++i) {
        Post(item->fromModuleId, peer::kBurstItem, peer::Writer().Int(i).Bytes());
    }
}

void OnSelfSync(CordaneIPCMessageItem*)
{
    std::lock_guard<std::mutex> lock(syncMutex);
    synced = true;
    syncDone.notify_all();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 2;
    }
    selfId = std::atoi(argv[1]);
    // Blocked before the client's threads start, so that only sigwait below receives it.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    client = CreateIPCMessageClient(selfId, 0, 0, DM::kDmPipeName);
    if (client == nullptr) {
        return 3;
    }
    CordaneRegisterMessageCallback(client, peer::kEcho, OnEcho);
    CordaneRegisterMessageCallback(client, peer::kNews, OnNews);
    CordaneRegisterMessageCallback(client, peer::kAskPublish, OnAskPublish);
    CordaneRegisterMessageCallback(client, peer::kForge, OnForge);
    CordaneRegisterMessageCallback(client, peer::kBurst, OnBurst);
    CordaneRegisterMessageCallback(client, peer::kSelfSync, OnSelfSync);
    // The service handles one connection's frames in order: once our own item comes back, every
    // registration before it is in place.
    Post(selfId, peer::kSelfSync, std::string());
    {
        std::unique_lock<std::mutex> lock(syncMutex);
        // The predicate covers both an item that came back before this wait and a spurious wakeup.
        syncDone.wait(lock, [] { return synced; });
    }
    const char ready = 'R';
    // Startup failures have distinct exit statuses: 2 for a missing id, 3 for no client, 4 for an
    // unwritten ready byte.
    if (::write(STDOUT_FILENO, &ready, 1) != 1) {
        return 4;
    }
    int signo = 0;
    // A SIGTERM sent during startup stays pending while blocked, so this then returns at once and
    // the teardown below still runs.
    sigwait(&stop, &signo);
    // The handlers post through client, so they are unregistered before it is destroyed.
    UnRegisterMessageCallbackAllIPCMessageClient(client);
    DestoryIPCMessageClient(client);
    return 0;
}
