// One module's connection to the message service, behind the opaque client handle.
//
// A small pool of worker threads shares the socket's reading side: a worker takes the read lock,
// reads the next whole frame, copies its payload out, lets go of the lock and runs the handler
// itself. Idle workers sleep until the socket has bytes, and only one of them wakes for them; a
// worker that leaves more bytes behind wakes one more. A message therefore reaches its handler
// with no hand-over between threads, and several handlers run at once.
//
// Thread-safety: Register, UnregisterAll and Send may be called from any thread, handlers
// included. Close waits for the workers and must not be called from one of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tarn_ipc/CordaneIPCClient.h"
#include "wire/Frame.h"

namespace tarn_ipc {

class ClientConnection {
public:
    static constexpr int kWorkerCount = 4;

    // Null when the service cannot be reached or refuses the module id.
    static std::unique_ptr<ClientConnection> Connect(int moduleId, const std::string& pipeName);

    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    int Register(int32_t msgId, CordaneIPCMessageHandler handler);
    int UnregisterAll();
    int Send(wire::FrameType type, const CordaneIPCMessageItem& item);

    // Stops the workers and closes the socket; kTarnIpcWrongThread from a worker.
    int Close();

private:
    ClientConnection(int fd, int moduleId);

    // One received item with its own copy of the payload, alive while its handler runs.
    struct Delivery {
        CordaneIPCMessageItem item {};
        std::unique_ptr<char[]> payload;
    };

    bool AwaitHelloAck(std::string* error);
    bool StartWorkers();
    void WorkerLoop();
    // The next item for this worker's handler; false when the connection has ended.
    bool NextDelivery(Delivery* delivery);
    void WaitIdle();
    void WakeOne();
    bool SendControl(wire::FrameType type, int32_t msgId);
    bool OnWorkerThread() const;

    int fd_;
    int epollFd_ = -1;  // idle workers wait here for fd_ or wakeFd_
    int wakeFd_ = -1;   // eventfd: "look at the buffer again"
    int moduleId_;
    std::atomic<bool> connected_ {true};

    std::mutex sendMutex_;  // one frame at a time on the socket

    std::mutex readMutex_;
    wire::FrameBuffer readBuffer_;  // guarded by readMutex_
    bool readClosed_ = false;       // guarded by readMutex_
    bool socketMayHoldMore_ = false;  // guarded by readMutex_: the last read filled its room

    std::shared_mutex handlersMutex_;
    std::unordered_map<int32_t, CordaneIPCMessageHandler> handlers_;  // guarded by handlersMutex_

    std::mutex closeMutex_;
    bool closed_ = false;  // guarded by closeMutex_
    std::vector<std::thread> workers_;
};

}  // namespace tarn_ipc
