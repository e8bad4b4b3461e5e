/*
 * Replaces the IPC client functions with ones that deliver nothing: they note each call in
 * file-level state, which the FakeIpc functions set and read back. One mutex guards that state,
 * and readers get copies, so a test can inspect a result while other threads go on posting. The
 * state outlives a single test, so Reset() must run between cases that count or compare.
 */
#include "FakeIpc.h"

#include "tarn_ipc/CordaneIPCClient.h"

namespace {

std::mutex fakeMutex;
std::vector<FakeIpc::Sent> sent;
std::vector<FakeIpc::Registration> registrations;
int created = 0;
int destroyed = 0;
bool refuseClients = false;
int postResult = 0;
// Only its address matters: it is the non-null handle that every successful create returns, so
// clients cannot be told apart.
int clientToken = 0;

// The caller must hold fakeMutex; locking here again would deadlock, as the mutex is not
// recursive.
void Record(FakeIpc::Sent::Kind kind, const CordaneIPCMessageItem* item)
{
    FakeIpc::Sent entry {kind, *item, {}};
    if (item->msgData != nullptr && item->msgLen > 0) {
        // Copied by length, so bytes after an embedded zero are kept; a null or empty message
        // leaves the payload empty.
        entry.payload.assign(item->msgData, static_cast<size_t>(item->msgLen));
    }
    entry.item.msgData = nullptr;
    sent.push_back(entry);
}

}  // namespace

namespace FakeIpc {

void Reset()
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    sent.clear();
    registrations.clear();
    created = destroyed = 0;
    refuseClients = false;
    postResult = 0;
}

void RefuseClients(bool refuse)
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    refuseClients = refuse;
}

void SetPostResult(int result)
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    postResult = result;
}

std::vector<Sent> SentItems()
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    return sent;
}

std::vector<Registration> Registrations()
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    return registrations;
}

int ClientsCreated()
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    return created;
}

int ClientsDestroyed()
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    return destroyed;
}

}  // namespace FakeIpc

extern "C" {

void* CreateIPCMessageClient(int, int, int, const char*)
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    if (refuseClients) {
        // A refused client is not counted as created.
        return nullptr;
    }
    ++created;
    return &clientToken;
}

int CordaneRegisterMessageCallback(void*, int msgId, CordaneIPCMessageHandler handler)
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    registrations.push_back({msgId, handler});
    return 0;
}

void InitCordaneIPCMessageItem(CordaneIPCMessageItem* item)
{
    *item = CordaneIPCMessageItem {};
    item->replyMsgId = -1;
}

int CordanePostIPCMessageClient(void*, CordaneIPCMessageItem* item)
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    // Recorded before the result is returned, so a post answered with an error still appears in
    // SentItems().
    Record(FakeIpc::Sent::Post, item);
    return postResult;
}

int CordanePublishIPCMessage(void*, CordaneIPCMessageItem* item)
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    Record(FakeIpc::Sent::Publish, item);
    return 0;
}

int UnRegisterMessageCallbackAllIPCMessageClient(void*)
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    // Drops the registrations of all clients, whichever handle is passed; read Registrations()
    // before the code under test unregisters.
    registrations.clear();
    return 0;
}

int DestoryIPCMessageClient(void*)
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    ++destroyed;
    return 0;
}

}  // extern "C"
