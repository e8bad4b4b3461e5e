/*
 * Turns the message client's post and callback into one blocking call. RoundTrip marks the peer as
 * waiting, posts the request and sleeps; OnAnswer looks the peer up by message id and hands the
 * result to Answered, which wakes it. The process-wide map and each peer's wait state have
 * separate mutexes, and no thread holds both at once.
 */
#include "SetPeer.h"

#include <chrono>
#include <map>
#include <memory>

#include "DmProtocol.h"
#include "IpcMessages.h"

namespace {

constexpr int kServiceModule = DM::kDmModuleId;
constexpr int kSetBoundMsgId = DM::kMsgSetBoundDevice;

// Answer message id to its peer. Written only while peers are made and destroyed, on the
// benchmark's main thread, when no answer is on its way.
std::map<int, SetPeer*>& Peers()
{
    static std::map<int, SetPeer*> peers;
    return peers;
}

std::mutex& PeersMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

SetPeer::SetPeer(int moduleId, int answerMsgId) : answerMsgId_(answerMsgId)
{
    {
        std::lock_guard<std::mutex> lock(PeersMutex());
        // Entered before the callback is registered, so that even the first answer finds its peer.
        Peers()[answerMsgId] = this;
    }
    client_ = CreateIPCMessageClient(moduleId, 0, 0, DM::kDmPipeName);
    // A failed registration drops the client too, so Connected() also means that answers can
    // arrive.
    if (client_ != nullptr && CordaneRegisterMessageCallback(client_, answerMsgId, &SetPeer::OnAnswer) != 0) {
        DestoryIPCMessageClient(client_);
        client_ = nullptr;
    }
}

SetPeer::~SetPeer()
{
    if (client_ != nullptr) {
        // Callbacks and client go before the map entry, which holds a raw pointer to this peer.
        UnRegisterMessageCallbackAllIPCMessageClient(client_);
        DestoryIPCMessageClient(client_);
    }
    std::lock_guard<std::mutex> lock(PeersMutex());
    Peers().erase(answerMsgId_);
}

void SetPeer::OnAnswer(CordaneIPCMessageItem* item)
{
    SetPeer* peer = nullptr;
    {
        std::lock_guard<std::mutex> lock(PeersMutex());
        const auto found = Peers().find(item->msgId);
        peer = found != Peers().end() ? found->second : nullptr;
    }
    if (peer == nullptr) {
        return;
    }
    DM::DeviceSetResponse response;
    // Preset, so that a response whose result is not filled in from the message counts as lost.
    response.SetResult(kLost);
    response.Deserialize(std::make_shared<DM::MessageParcel>(item->msgLen, item->msgData, false));
    peer->Answered(response.GetResult());
}

void SetPeer::Answered(int result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An answer that comes after RoundTrip gave up finds waiting_ false and is dropped.
    if (waiting_) {
        waiting_ = false;
        result_ = result;
        answered_.notify_all();
    }
}

int SetPeer::RoundTrip(const std::string& keyId, const std::string& deviceInfo, std::chrono::milliseconds patience)
{
    auto parcel = std::make_shared<DM::MessageParcel>(4096);
    DM::DeviceSetRequest request;
    request.SetKeyId(keyId);
    request.SetDeviceInfo(deviceInfo);
    request.Serialize(parcel);

    CordaneIPCMessageItem item;
    InitCordaneIPCMessageItem(&item);
    item.toModuleId = kServiceModule;
    item.msgId = kSetBoundMsgId;
    item.replyMsgId = answerMsgId_;
    item.msgData = parcel->GetData();
    item.msgLen = parcel->GetDataSize();

    std::unique_lock<std::mutex> lock(mutex_);
    // Set before posting, as the answer may arrive before the post returns. The lock is released
    // for the post so that Answered can take it meanwhile.
    waiting_ = true;
    result_ = kLost;
    lock.unlock();
    if (CordanePostIPCMessageClient(client_, &item) != 0) {
        lock.lock();
        waiting_ = false;
        return kLost;
    }
    lock.lock();
    // The predicate returns at once if the answer is already in, and sends spurious wake-ups back
    // to waiting.
    if (!answered_.wait_for(lock, patience, [this] { return !waiting_; })) {
        waiting_ = false;
        return kLost;
    }
    return result_;
}
