// One IPC message item: the 48-byte record that a module fills to post or publish a message and
// that a handler receives. The layout is fixed; the checks below keep it so on every compiler.
//
// Thread-safety: a plain record; whoever holds the pointer owns its use. A received item and the
// payload behind msgData stay valid only until the handler that received them returns.
#pragma once

#include <cstddef>
#include <cstdint>

struct CordaneIPCMessageItem {
    int32_t toModuleId;    // module the item goes to
    int32_t fromModuleId;  // sender; stamped by the message service from the sending connection
    int32_t msgId;         // message id
    int32_t replyMsgId;    // id the receiver answers with; -1 in replies
    int32_t reserved;      // not used
    int32_t syncMsgId;     // synchronous-call id, 0 for none; echoed in replies
    int32_t msgLen;        // payload length in bytes
    char padding[4];       // keeps msgData on an 8-byte boundary
    char* msgData;         // payload
    char reserved2[8];     // not used
};

static_assert(sizeof(CordaneIPCMessageItem) == 48, "message item is 48 bytes");
static_assert(offsetof(CordaneIPCMessageItem, toModuleId) == 0, "toModuleId offset");
static_assert(offsetof(CordaneIPCMessageItem, fromModuleId) == 4, "fromModuleId offset");
static_assert(offsetof(CordaneIPCMessageItem, msgId) == 8, "msgId offset");
static_assert(offsetof(CordaneIPCMessageItem, replyMsgId) == 12, "replyMsgId offset");
static_assert(offsetof(CordaneIPCMessageItem, reserved) == 16, "reserved offset");
static_assert(offsetof(CordaneIPCMessageItem, syncMsgId) == 20, "syncMsgId offset");
static_assert(offsetof(CordaneIPCMessageItem, msgLen) == 24, "msgLen offset");
static_assert(offsetof(CordaneIPCMessageItem, padding) == 28, "padding offset");
static_assert(offsetof(CordaneIPCMessageItem, msgData) == 32, "msgData offset");
static_assert(offsetof(CordaneIPCMessageItem, reserved2) == 40, "reserved2 offset");
