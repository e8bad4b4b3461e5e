// The IPC client: a module's connection to the central message service.
//
// CreateIPCMessageClient returns a client that outlives the message service: it connects when
// the service is there, at once or later, and again after the service went away, in the
// background (attempts at most a second apart), and on every connection it sends its greeting
// and all its registrations again, in the order they were first made. It returns null only when
// no client could ever work: the pipe name names no socket (or no threads are left for one).
// A module id that another connection holds is refused by the service; the client keeps trying
// and takes the id when it frees. The pipe name's last component (after the last backslash)
// names the socket "<name>.sock" in the runtime folder: $TARN_IPC_RUNTIME_DIR when set, else
// $XDG_RUNTIME_DIR/tarn_ipc when that is set, else /tmp/tarn_ipc-<uid>; the folder must belong
// to the user and be closed to everyone else, or the client does not connect.
//
// Registering a handler for a message id also subscribes the module to publications of that
// id. Handlers run on the client's pool of four threads, several at once and in no fixed order;
// the item and its payload stay valid until the handler returns. While all four handlers are
// busy nothing more is read, so a handler must not wait for another item of its own client. A posted or published payload is copied during
// the call. The service stamps fromModuleId of every item with the sender's own module id.
//
// Results: 0 on success; kTarnIpc* codes below on failure. While no connection stands, posts and
// publications fail with kTarnIpcDisconnected; registrations are kept and sent on connecting.
// The library logs (tag "TarnIpc") each loss of the service, each return and each reason a
// connection is refused, once per episode. A handler that already started may still run after
// UnRegisterMessageCallbackAllIPCMessageClient returns; none runs after DestoryIPCMessageClient.
//
// Thread-safety: every function may be called from any thread, handlers included, except
// DestoryIPCMessageClient, which must not run inside one of the client's own handlers (it waits
// for them) and must be the last call on its handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tarn_ipc/CordaneIPCMessageItem.h"
#include "tarn_ipc/TarnIpcApi.h"

typedef void (*CordaneIPCMessageHandler)(CordaneIPCMessageItem* item);

// Failure results.
enum : int {
    kTarnIpcOk = 0,
    kTarnIpcNoClient = -1,      // null handle
    kTarnIpcBadArgument = -2,   // null item or handler, negative or oversized msgLen, null msgData
    kTarnIpcDisconnected = -3,  // no connection to the service stands at the moment
    kTarnIpcWrongThread = -4,   // DestoryIPCMessageClient from one of the client's handlers
};

// Where a client's connection stands (TarnIpcConnectionState).
enum : int {
    kTarnIpcConnected = 0,
    kTarnIpcServiceAbsent = 1,  // no folder, no socket, nobody listening or answering, or lost
    kTarnIpcModuleIdTaken = 2,  // the service refused the module id: another connection holds it
    kTarnIpcRefused = 3,        // the folder is not private to this user, or a protocol error
};

// The largest payload an item may carry.
constexpr int32_t kTarnIpcMaxPayload = 1024 * 1024;

extern "C" {

TARN_IPC_API void* CreateIPCMessageClient(int moduleId, int reserved1, int reserved2, const char* pipeName);

TARN_IPC_API int CordaneRegisterMessageCallback(void* client, int msgId, CordaneIPCMessageHandler handler);

// Every field 0, msgData null, except replyMsgId -1 (no answer wanted).
TARN_IPC_API void InitCordaneIPCMessageItem(CordaneIPCMessageItem* item);

TARN_IPC_API int CordanePostIPCMessageClient(void* client, CordaneIPCMessageItem* item);

TARN_IPC_API int CordanePublishIPCMessage(void* client, CordaneIPCMessageItem* item);

TARN_IPC_API int UnRegisterMessageCallbackAllIPCMessageClient(void* client);

TARN_IPC_API int DestoryIPCMessageClient(void* client);

// Not of the platform's library: for tools that must report why they cannot reach the service
// instead of waiting for it. The state after the latest attempt to connect or the latest loss
// (the first attempt is made inside CreateIPCMessageClient), and its reason as a NUL-ended text
// in `reason` (cut to reasonSize - 1 bytes; empty when connected). kTarnIpcNoClient for a null
// handle.
TARN_IPC_API int TarnIpcConnectionState(void* client, char* reason, size_t reasonSize);

}  // extern "C"

// The pipe name as a narrow or wide text, for callers that hold it so. A pipe name is ASCII;
// a wide one is narrowed unit by unit, and units beyond ASCII are dropped.
inline void* CreateIPCMessageClient(int moduleId, int reserved1, int reserved2, const std::string& pipeName)
{
    return CreateIPCMessageClient(moduleId, reserved1, reserved2, pipeName.c_str());
}

inline void* CreateIPCMessageClient(int moduleId, int reserved1, int reserved2, const std::wstring& pipeName)
{
    std::string narrow;
    for (wchar_t unit : pipeName) {
        if (unit > 0 && unit < 0x80) {
            narrow.push_back(static_cast<char>(unit));
        }
    }
    return CreateIPCMessageClient(moduleId, reserved1, reserved2, narrow.c_str());
}

inline void* CreateIPCMessageClient(int moduleId, int reserved1, int reserved2, const wchar_t* pipeName)
{
    return pipeName != nullptr ? CreateIPCMessageClient(moduleId, reserved1, reserved2, std::wstring(pipeName))
                               : nullptr;
}
