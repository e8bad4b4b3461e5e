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
// What one process can make the service hold is bounded (Limits), and the one who holds pays
// (HoldLedger keeps the accounts and makes the calls):
//  - Frames waiting for a connection are kept per sender, each pair with a share of pairBytes,
//    and forwarded in turn across the senders. A request (an item that expects an answer) that
//    finds its pair full holds its sender back (the service stops reading it; its sends block,
//    nothing is lost) when every frame the sender has waiting is for that destination and the
//    destination is not itself waiting for the sender. Anything else that finds its pair full
//    (an answer, a one-way post, a publication) is dropped and counted: a slow reader loses its
//    own frames, and no server is held back for the peers it answers.
//  - The hold ends when the pair drains to half, when the destination goes, or when the
//    destination took nothing for stallMs while frames waited for it; it is then a slow reader,
//    and frames for it past its share are dropped until it takes one again.
//  - At maxTotalBytes room is made from the largest holder: its waiting frames are dropped,
//    oldest first; when what it holds is its own arriving frame, input or subscriptions, it is
//    closed. Nobody else loses anything, and nobody stops being read for the total.
//  - A connection whose waiting frames pass maxConnectionBytes and that has not been reading
//    for stallMs is closed; one that keeps reading never is. A frame must be whole within
//    stallMs of its first byte, not counting time the service held its connection back.
//  - What is counted is the room really taken: the fixed cost of a connection, its partial
//    frame's buffer (which grows as bytes arrive), its unhandled bytes, its subscriptions and
//    the frames waiting.
//  - maxConnectionsPerProcess connections per peer process (SO_PEERCRED); at maxConnections the
//    newest connection of the process with the most is closed for a newcomer whose process has
//    at least two fewer; otherwise the newcomer is refused.
//  - A connection that sends no greeting in time or subscribes to too many message ids is
//    closed. At the descriptor limit the service stops accepting until a connection closes (or
//    a second passes), logging once per episode, instead of asking again in a busy loop.
// Every line that a peer's frames or connections can cause is rate-limited (LogLimiter).
//
// The socket lives in a folder that only the service's user can enter. A stale socket left by
// a service that is gone is replaced at start; a live one makes the start fail. SIGTERM or
// SIGINT ends Run, after which the socket file is removed. SIGUSR1 logs what it holds by its own
// count.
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

#include "HoldLedger.h"
#include "LogLimiter.h"
#include "ServiceConnection.h"
#include "wire/Frame.h"

namespace msgservice {

struct Limits {
    int helloTimeoutMs = 5000;
    size_t maxSubscriptions = 4096;                   // distinct message ids per connection
    size_t maxConnectionBytes = 32U * 1024U * 1024U;  // what one connection holds, all counted
    size_t maxTotalBytes = 256U * 1024U * 1024U;      // the same, all connections together
    size_t pairBytes = 256U * 1024U;                  // frames of one sender waiting for one destination
    int stallMs = 5000;                               // not reading, or a frame not growing, this long
    size_t maxConnectionsPerProcess = 64;
    size_t maxConnections = 1000;
    // The least a connection may always hold: one whole frame arriving and one leaving.
    static constexpr size_t kLeastConnectionBytes = 2 * (wire::kHeaderSize + wire::kMaxPayload);
    // These limits with each raised to its least sensible value.
    Limits Sensible() const;
};

// What one subscription is counted at.
constexpr size_t kSubscriptionBytes = 192;
// How the service keeps subscriptions: per connection, and per message id.
using SubscriptionSet = std::set<int32_t>;
using SubscriberMap = std::map<int32_t, std::set<uint64_t>>;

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
    // A payload on its way: where it is now, and the buffer that it is (or can be made into)
    // once some connection has to keep it.
    struct Payload {
        const char* data = nullptr;
        uint32_t length = 0;
        std::vector<char>* owner = nullptr;  // a buffer the payload may be taken from
        std::shared_ptr<const std::vector<char>> shared;
        std::shared_ptr<const std::vector<char>> Share();
    };

    void Accept();
    // Applies the per-process and total connection limits to a new connection of `pid`.
    bool Admit(pid_t pid);
    void PauseAccepting(int error);
    void ResumeAccepting();
    // Milliseconds until the next timer is due, -1 when none is.
    int NextTimeoutMs() const;
    void RunTimers();
    void CheckStalls(Clock::time_point now);

    void Charge(ServiceConnection& connection, size_t bytes);
    void Uncharge(ServiceConnection& connection, size_t bytes);
    // Past the total, takes room from the largest holders; the frame numbered `keep` stays.
    void MakeRoom(uint64_t keep);
    // Drops the oldest waiting frame that counts to `holder`, other than `keep`; false when
    // there is none.
    bool DropOldestOf(ServiceConnection& holder, uint64_t keep);
    // What the connection holds of its own: its arriving frame, its input, its subscriptions.
    static size_t OwnBytes(ServiceConnection& connection);
    bool Readable(const ServiceConnection& connection) const;
    void UpdateInterest(ServiceConnection& connection);
    // Has the stall clocks look at the connection while it has frames waiting or arriving.
    void Watch(ServiceConnection& connection);

    void ReadFrom(ServiceConnection& connection);
    // Handles bytes of the connection's stream; how many it took before it stopped reading it.
    size_t Consume(ServiceConnection& connection, const char* data, size_t size);
    void Dispatch(ServiceConnection& connection, const wire::FrameHeader& header, Payload& payload);
    bool HandleFrame(ServiceConnection& connection, const wire::FrameHeader& header, Payload& payload);
    bool HandleHello(ServiceConnection& connection, const wire::FrameHeader& header);
    void SendControl(ServiceConnection& to, const wire::FrameHeader& header);
    void Route(ServiceConnection& from, const wire::FrameHeader& header, Payload& payload);
    void Publish(ServiceConnection& from, const wire::FrameHeader& header, Payload& payload);
    void Deliver(ServiceConnection& to, ServiceConnection& from, const wire::FrameHeader& header, Payload& payload);
    void Hold(ServiceConnection& from, const ServiceConnection& to);
    void ResumeReleased();
    void FlushOutput(ServiceConnection& connection);
    // A frame waiting for `to` left: written, dropped, or its destination gone.
    void OnFrameGone(ServiceConnection& to, const Outgoing& frame);
    void DropLine(const ServiceConnection& to, int32_t msgId, int32_t fromModule);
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
    std::map<int32_t, uint64_t> modules_;            // module id -> connection id
    SubscriberMap subscribers_;                      // message id -> connection ids
    std::map<pid_t, std::set<uint64_t>> processes_;  // peer process -> its connection ids
    std::vector<uint64_t> closing_;
    std::vector<uint64_t> released_;  // held back until now: to be read again this round
    std::set<uint64_t> watched_;      // connections with frames waiting or a frame arriving
    std::vector<char> scratch_;       // the read buffer all connections share

    Limits limits_;
    LogLimiter log_;
    bool acceptPaused_ = false;
    bool acceptPauseLogged_ = false;  // until an accept finds the queue empty
    bool acceptCheckDue_ = false;     // accepting resumed in this round: ask once at its end
    Clock::time_point acceptRetryAt_ {};
    Clock::time_point nextStallCheck_ = Clock::time_point::max();
    std::deque<std::pair<Clock::time_point, uint64_t>> greetingDeadlines_;  // in accept order
    HoldLedger ledger_;
    uint64_t nextSeq_ = 1;
    size_t freedSinceTrim_ = 0;  // rough bytes released by closed connections, not yet trimmed
    uint64_t droppedFrames_ = 0;
    int largestUnread_ = 0;  // the most the kernel held unread for a connection at a look
};

}  // namespace msgservice
