// The central message service: accepts module connections on the socket of one pipe name,
// routes a posted item to the module of its toModuleId and delivers a published item to every
// module that registered its message id.
//
// A module names its module id in its greeting. A second connection that claims an id already
// connected is refused and closed; the first keeps it, so that no module can take over the
// identity of another while it runs. Every delivered item carries, as fromModuleId, the module
// id of the connection it came on. An item for a module that is not connected is dropped with a
// log line. A connection that breaks the protocol (bad header, oversized frame, anything before
// its greeting) is closed; the service itself carries on.
//
// What one process can make the service hold is bounded (Limits): a connection that sends no
// greeting in time, subscribes to too many message ids, or whose partial inbound frame and
// outgoing queue pass their share (its own, or all connections' together) is closed with a log
// line. At the descriptor limit the service stops accepting until a connection closes (or a
// second passes), logging once per episode, instead of asking again in a busy loop.
//
// The socket lives in a folder that only the service's user can enter. A stale socket left by
// a service that is gone is replaced at start; a live one makes the start fail. SIGTERM or
// SIGINT ends Run, after which the socket file is removed.
//
// Thread-safety: one thread runs Start and Run; nothing else touches the object.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

#include "ServiceConnection.h"
#include "wire/Frame.h"

namespace msgservice {

struct Limits {
    int helloTimeoutMs = 5000;
    size_t maxSubscriptions = 4096;                   // distinct message ids per connection
    size_t maxConnectionBytes = 32U * 1024U * 1024U;  // inbound partial frame + outgoing queue
    size_t maxTotalBytes = 256U * 1024U * 1024U;      // the same, all connections together
    // The least a connection may always hold: one whole frame arriving and one leaving.
    static constexpr size_t kLeastConnectionBytes = 2 * (wire::kHeaderSize + wire::kMaxPayload);
};

class MessageService {
public:
    using Clock = std::chrono::steady_clock;

    // Limits below their least sensible values are raised to them.
    explicit MessageService(const Limits& limits = Limits());
    ~MessageService();
    MessageService(const MessageService&) = delete;
    MessageService& operator=(const MessageService&) = delete;

    // Prepares the folder, binds and listens; false with the reason logged.
    bool Start(const std::string& pipeName);
    // Serves until SIGTERM or SIGINT; 0 on a clean end.
    int Run();

    const std::string& SocketPath() const { return socketPath_; }

    const Limits& EffectiveLimits() const { return limits_; }

private:
    void Accept();
    void PauseAccepting(int error);
    void ResumeAccepting();
    // Milliseconds until the next timer is due, -1 when none is.
    int NextTimeoutMs() const;
    void RunTimers();
    // Counts the connection's buffered bytes; false (and closing it) when it passed a cap.
    bool Account(ServiceConnection& connection);
    // Brings the connection's share of the total up to date; its buffered bytes.
    size_t Recount(const ServiceConnection& connection);
    void ReadFrom(ServiceConnection& connection);
    bool HandleFrame(ServiceConnection& connection, const wire::FrameHeader& header, const char* payload);
    bool HandleHello(ServiceConnection& connection, const wire::FrameHeader& header);
    void Route(ServiceConnection& from, const wire::FrameHeader& header, const char* payload);
    void Publish(ServiceConnection& from, const wire::FrameHeader& header, const char* payload);
    void Deliver(ServiceConnection& to, const ServiceConnection& from, const wire::FrameHeader& header,
                 const char* payload);
    void WatchOutput(ServiceConnection& connection, bool on);
    void Unsubscribe(ServiceConnection& connection);
    void ScheduleClose(ServiceConnection& connection);
    void CloseScheduled();
    void Close(uint64_t id);
    void Stop();

    std::string socketPath_;
    sysfd::UniqueFd listenFd_;
    sysfd::UniqueFd epollFd_;
    sysfd::UniqueFd signalFd_;
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;

    uint64_t nextId_ = 1;
    std::map<uint64_t, std::unique_ptr<ServiceConnection>> connections_;
    std::map<int32_t, uint64_t> modules_;                // module id -> connection id
    std::map<int32_t, std::set<uint64_t>> subscribers_;  // message id -> connection ids
    std::vector<uint64_t> closing_;

    Limits limits_;
    bool acceptPaused_ = false;
    bool acceptPauseLogged_ = false;  // until an accept finds the queue empty
    bool acceptCheckDue_ = false;     // accepting resumed in this round: ask once at its end
    Clock::time_point acceptRetryAt_ {};
    std::deque<std::pair<Clock::time_point, uint64_t>> greetingDeadlines_;  // in accept order
    size_t bufferedTotal_ = 0;
    size_t freedSinceTrim_ = 0;  // rough bytes released by closed connections, not yet trimmed
};

}  // namespace msgservice
