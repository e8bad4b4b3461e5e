// One module's client of the message service, behind the opaque client handle.
//
// The client outlives any one connection. Creating it tries to connect once on the caller's
// thread; from then on a connector thread keeps it connected: when the service is absent,
// refuses the connection or goes away, it tries again, at first quickly and then once a second,
// and on every new connection it sends its greeting and then every registered message id again,
// in the order of their first registration. While no connection stands, posts and publications
// fail with kTarnIpcDisconnected and registrations are only recorded. Each loss, each return and
// each reason for a refusal is logged once per episode, never once per attempt.
//
// A small pool of worker threads shares the socket's reading side: a worker takes the read lock,
// reads the next whole frame, copies its payload out, lets go of the lock and runs the handler
// itself. Idle workers sleep until the socket has bytes, and only one of them wakes for them; a
// worker that leaves more bytes behind wakes one more. A message therefore reaches its handler
// with no hand-over between threads, and several handlers run at once. A read takes no more
// than the frame that has begun, or a small slice at a frame's start: what the handlers have
// not reached yet stays with the service, which lets other senders' frames take their turn.
//
// Thread-safety: Register, UnregisterAll and Send may be called from any thread, handlers
// included. Close waits for the workers and the connector and must not be called from a worker;
// it shuts the socket down first, so that a send the service holds back ends at once.
// Lock order: readMutex_, then sendMutex_, then handlersMutex_ or liveMutex_; stateMutex_ is
// taken alone.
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
#include "unique_fd/UniqueFd.h"
#include "wire/Frame.h"

namespace tarn_ipc {

class ClientConnection {
public:
    static constexpr int kWorkerCount = 4;
    // The connector's pauses between attempts grow from the first to the last.
    static constexpr int kFirstRetryMs = 50;
    static constexpr int kLastRetryMs = 1000;

    // Null only when no client could ever work: the pipe name names no socket, or the process
    // has no threads or descriptors left for one.
    static std::unique_ptr<ClientConnection> Create(int moduleId, const std::string& pipeName);

    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    int Register(int32_t msgId, CordaneIPCMessageHandler handler);
    int UnregisterAll();
    int Send(wire::FrameType type, const CordaneIPCMessageItem& item);
    // Where the connection stands after the latest attempt or loss (kTarnIpcConnected, ...),
    // with the reason when it is not connected.
    int State(std::string* reason) const;

    // Stops the connector and the workers and closes the socket; kTarnIpcWrongThread from a
    // worker.
    int Close();

private:
    ClientConnection(int moduleId, std::string runDir, std::string socketPath);

    // One received item with its own copy of the payload, alive while its handler runs.
    struct Delivery {
        CordaneIPCMessageItem item {};
        std::unique_ptr<char[]> payload;
    };

    // Why an attempt to connect failed; a new kind or text starts a new log line.
    enum class Failure {
        kNone,
        kAbsent,       // no folder, no socket, or nobody listening on it
        kFolder,       // the folder is not private to this user
        kModuleTaken,  // another connection holds the module id
        kProtocol,     // the service answered with something other than a greeting answer
        kStopped,      // Close came first
    };

    bool StartThreads();
    // One attempt: connect, greet, install. kNone when the client is connected.
    Failure ConnectOnce(std::string* reason);
    Failure AwaitHelloAck(int fd, wire::FrameBuffer* buffer, std::string* reason);
    // Sends every registration on the new socket and hands it to the workers.
    bool Install(sysfd::UniqueFd fd, wire::FrameBuffer buffer);
    // Takes the broken socket away from workers and senders.
    void Teardown();
    void ConnectorLoop(bool connected);
    // Logs an attempt's failure when it differs from the last one logged in this episode.
    void NoteFailure(Failure failure, const std::string& reason);
    // Records the outcome of an attempt (or a loss) for State().
    void NoteState(Failure failure, const std::string& reason);
    // Sleeps up to `timeoutMs` (-1: no limit) or until Close or a loss; false once closing.
    bool PauseConnector(int timeoutMs);
    // From any thread that finds the socket broken; caller holds readMutex_ or sendMutex_.
    void NoteLost();

    void WorkerLoop();
    // The next item for this worker's handler; false when the client is closing.
    bool NextDelivery(Delivery* delivery);
    void WaitIdle();
    void WakeOne();
    bool SendControlLocked(int fd, wire::FrameType type, int32_t msgId);
    // Sends the unsubscription that UnregisterAll could not; caller holds sendMutex_.
    void PayUnsubscribeLocked();
    void ForgetLiveFd();
    bool OnWorkerThread() const;

    const int moduleId_;
    const std::string runDir_;
    const std::string socketPath_;

    std::atomic<bool> stopping_ {false};
    std::atomic<bool> lost_ {false};
    sysfd::UniqueFd connectorFd_;  // eventfd: "the connector should look again"
    std::thread connector_;
    // Episode state of the attempts; only the thread that makes attempts touches it (the
    // creating thread first, then the connector that it starts).
    Failure loggedFailure_ = Failure::kNone;
    std::string loggedReason_;
    bool everConnected_ = false;

    sysfd::UniqueFd epollFd_;  // idle workers wait here for fd_ or wakeFd_
    sysfd::UniqueFd wakeFd_;   // eventfd: "look at the buffer again"

    std::mutex readMutex_;
    // The socket of the current connection, while one stands. Changed only with both
    // readMutex_ and sendMutex_ held, so that holding either is enough to use it.
    sysfd::UniqueFd fd_;
    wire::FrameBuffer readBuffer_;    // guarded by readMutex_
    bool readClosed_ = false;         // guarded by readMutex_: the client is closing
    bool readEnded_ = false;          // guarded by readMutex_: fd_ is broken, awaiting teardown
    bool socketMayHoldMore_ = false;  // guarded by readMutex_: the last read filled its room

    std::mutex sendMutex_;                  // one frame at a time on the socket
    std::vector<int32_t> registeredOrder_;  // guarded by sendMutex_: ids in order of registration

    // UnregisterAll found the socket busy with a held-back send: the unsubscription goes first
    // on the next frame (or is moot on a new connection).
    std::atomic<bool> unsubscribeOwed_ {false};

    // fd_'s number while it is open, for Close to shut it down without the locks that a
    // held-back send keeps.
    std::mutex liveMutex_;
    int liveFd_ = -1;  // guarded by liveMutex_

    std::shared_mutex handlersMutex_;
    std::unordered_map<int32_t, CordaneIPCMessageHandler> handlers_;  // guarded by handlersMutex_

    mutable std::mutex stateMutex_;
    int state_ = kTarnIpcServiceAbsent;  // guarded by stateMutex_
    std::string stateReason_;            // guarded by stateMutex_

    std::mutex closeMutex_;
    bool closed_ = false;  // guarded by closeMutex_
    std::vector<std::thread> workers_;
};

}  // namespace tarn_ipc
