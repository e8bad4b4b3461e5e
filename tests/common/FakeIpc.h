// An IPC client library stand-in for tests: it defines the library's C functions in the test
// program itself (taking precedence over the shared library's), records every registration,
// post and publication in order, and can be told to refuse clients or posts. The stream
// classes still come from the real library.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tarn_ipc/CordaneIPCMessageItem.h"

namespace FakeIpc {

struct Sent {
    enum Kind { Post, Publish } kind;
    CordaneIPCMessageItem item;  // msgData points nowhere once the call returned; see payload
    std::string payload;
};

struct Registration {
    int msgId;
    void (*handler)(CordaneIPCMessageItem*);
};

// Clears every record and setting.
void Reset();
// The next CreateIPCMessageClient calls return null.
void RefuseClients(bool refuse);
// CordanePostIPCMessageClient answers this result (0: accepted).
void SetPostResult(int result);

std::vector<Sent> SentItems();
std::vector<Registration> Registrations();
int ClientsCreated();
int ClientsDestroyed();

}  // namespace FakeIpc
