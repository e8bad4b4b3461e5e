#include "tarn_ipc/CordaneIPCClient.h"

#include <algorithm>
#include <string>

#include "ClientConnection.h"

using tarn_ipc::ClientConnection;
namespace wire = tarn_ipc::wire;

namespace {

ClientConnection* FromHandle(void* client)
{
    // The cast checks nothing, so the pointer must be one that CreateIPCMessageClient returned and
    // that has not been destroyed since.
    return static_cast<ClientConnection*>(client);
}

}  // namespace

void* CreateIPCMessageClient(int moduleId, int reserved1, int reserved2, const char* pipeName)
{
    // Checked before the call because building a std::string from a null pointer is undefined.
    if (pipeName == nullptr) {
        return nullptr;
    }
    try {
        return ClientConnection::Create(moduleId, pipeName).release();
    } catch (...) {
        // Out of memory: no client can work.
        return nullptr;
    }
}

int CordaneRegisterMessageCallback(void* client, int msgId, CordaneIPCMessageHandler handler)
{
    if (client == nullptr) {
        return kTarnIpcNoClient;
    }
    return FromHandle(client)->Register(msgId, handler);
}

void InitCordaneIPCMessageItem(CordaneIPCMessageItem* item)
{
    if (item == nullptr) {
        return;
    }
    *item = CordaneIPCMessageItem {};
    // Must follow the reset above, which would overwrite it.
    item->replyMsgId = -1;
}

int CordanePostIPCMessageClient(void* client, CordaneIPCMessageItem* item)
{
    if (client == nullptr) {
        return kTarnIpcNoClient;
    }
    if (item == nullptr) {
        return kTarnIpcBadArgument;
    }
    return FromHandle(client)->Send(wire::FrameType::kPost, *item);
}

int CordanePublishIPCMessage(void* client, CordaneIPCMessageItem* item)
{
    if (client == nullptr) {
        return kTarnIpcNoClient;
    }
    if (item == nullptr) {
        return kTarnIpcBadArgument;
    }
    return FromHandle(client)->Send(wire::FrameType::kPublish, *item);
}

int UnRegisterMessageCallbackAllIPCMessageClient(void* client)
{
    if (client == nullptr) {
        return kTarnIpcNoClient;
    }
    return FromHandle(client)->UnregisterAll();
}

int TarnIpcConnectionState(void* client, char* reason, size_t reasonSize)
{
    if (client == nullptr) {
        return kTarnIpcNoClient;
    }
    std::string why;
    const int state = FromHandle(client)->State(&why);
    if (reason != nullptr && reasonSize > 0) {
        const size_t length = std::min(why.size(), reasonSize - 1);
        why.copy(reason, length);
        reason[length] = '\0';
    }
    return state;
}

int DestoryIPCMessageClient(void* client)
{
    if (client == nullptr) {
        return kTarnIpcNoClient;
    }
    ClientConnection* connection = FromHandle(client);
    // Close has to come before the delete: after a refusal, deleting would free the object under
    // the worker that is running this very call.
    const int result = connection->Close();
    if (result != kTarnIpcOk) {
        return result;  // called from one of its own handlers: the client lives on
    }
    delete connection;
    return kTarnIpcOk;
}
