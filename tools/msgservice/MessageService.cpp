/*
 * Passes framed messages between processes of one user over a Unix stream socket: a peer greets
 * with a module id, then posts to one module or publishes to subscribers. Run waits on epoll;
 * incoming bytes go through ReadFrom, Consume and Dispatch to Route or Publish, and Deliver writes
 * to the destination or queues the rest for FlushOutput. Charge and Uncharge keep the byte counts
 * that decide when to drop a frame, pause a sender or close a connection. ScheduleClose and
 * Release only mark a connection; CloseScheduled and ResumeReleased act on it later, when no
 * caller still works with it. Start must succeed before Run.
 */
#include "MessageService.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "unique_fd/UniqueFd.h"
#include "verlo/VerloPrint.h"
#include "wire/RuntimePath.h"
#include "wire/SocketIo.h"

namespace msgservice {
namespace {

constexpr unsigned int kLogDomain = 0xd00f001;
constexpr const char* kLogTag = "MsgService";
// Epoll events carry a 64-bit key: these two values mean the listening socket and the signal
// descriptor, everything else is a connection id. Connection ids must therefore stay clear of
// both. Zero also means "nobody" in heldBy and as a frame's sender.
constexpr uint64_t kListenKey = 0;
constexpr uint64_t kSignalKey = UINT64_MAX;
constexpr size_t kReadChunk = 64 * 1024;
// Reads per wake-up of one connection, so that one busy module cannot starve the others.
constexpr int kReadsPerWake = 4;
// While accepting is paused, one more try after this long even if no connection closed (the
// descriptors may have been held by something else).
constexpr auto kAcceptRetry = std::chrono::seconds(1);
// Freed memory worth handing back to the system at once.
constexpr size_t kTrimAfterBytes = 1024U * 1024U;
// A payload this small is always read, whatever the total: a request or an answer never waits
// behind the large frames that hold the total.
constexpr size_t kAlwaysRoom = 4096;
// What one subscription costs in the two maps that hold it.
constexpr size_t kSubscriptionCost = 160;
// What a connection costs before it holds anything: its object, its places in the maps and
// its registration for events.
constexpr size_t kConnectionCost = sizeof(ServiceConnection) + 512;
// A connection that heard from a third party this recently serves others: it is never made to
// wait for one slow destination.
constexpr auto kServingWindow = std::chrono::seconds(1);

using LogReason = LogLimiter::Reason;

#define MS_LOG(level, ...) VerloPrint(3, (level), kLogDomain, kLogTag, __VA_ARGS__)

// A socket file where a service answers belongs to that service; one where nobody answers is
// left over from a service that ended without removing it.
bool SomeoneListens(const std::string& path)
{
    // Connecting is the test: the temporary descriptor closes again at the end of the statement,
    // and the reason for a failure does not matter here.
    std::string ignored;
    return sysfd::UniqueFd(wire::ConnectUnix(path, &ignored)).Valid();
}

// Bytes the service wrote to the socket that its peer has not read yet; -1 when unknown.
int UnreadBytes(int fd)
{
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

}  // namespace

// Turns a borrowed view into a buffer that can outlive the current read. A body that was collected
// in its own vector is moved in, and bytes lying in the read buffer or a backlog are copied. Later
// calls return the same buffer, so a publication that has to wait for three slow subscribers is
// stored once. An empty payload gives a null pointer.
std::shared_ptr<const std::vector<char>> MessageService::Payload::Share()
{
    if (!shared && length > 0) {
        if (owner != nullptr) {
            shared = std::make_shared<const std::vector<char>>(std::move(*owner));
            owner = nullptr;
        } else {
            shared = std::make_shared<const std::vector<char>>(data, data + length);
        }
        // The bytes may have moved, so the view must follow them: Publish passes this same payload
        // on to the next subscriber, which reads through data.
        data = shared->data();
    }
    return shared;
}

// Raises limits too small to work with. The order matters: the total and the pair limit are both
// bounded by maxConnectionBytes, so that one is settled first. A pairBytes of 100 becomes 4096,
// and a total below one connection's share is lifted to that share.
MessageService::MessageService(const Limits& limits) : limits_(limits)
{
    limits_.helloTimeoutMs = std::max(limits_.helloTimeoutMs, 1);
    limits_.maxSubscriptions = std::max<size_t>(limits_.maxSubscriptions, 1);
    limits_.maxConnectionBytes = std::max(limits_.maxConnectionBytes, Limits::kLeastConnectionBytes);
    limits_.maxTotalBytes = std::max(limits_.maxTotalBytes, limits_.maxConnectionBytes);
    limits_.pairBytes = std::clamp(limits_.pairBytes, static_cast<size_t>(4096), limits_.maxConnectionBytes);
    limits_.stallMs = std::max(limits_.stallMs, 1);
    limits_.maxConnectionsPerProcess = std::max<size_t>(limits_.maxConnectionsPerProcess, 1);
    limits_.maxConnections = std::max<size_t>(limits_.maxConnections, 1);
    scratch_.resize(kReadChunk);
}

MessageService::~MessageService()
{
    Stop();
}

// Prepares the path and its folder, clears away a stale socket, binds, then sets up signals and
// epoll. It returns false after logging the reason at the first step that fails. Descriptors
// opened by then stay in their members until Stop, which the destructor also calls.
bool MessageService::Start(const std::string& pipeName)
{
    std::string error;
    if (!wire::SocketPathForPipe(pipeName, &socketPath_, &error) ||
        !wire::PreparePrivateDir(wire::RuntimeDir(), true, &error)) {
        MS_LOG(6, "Message service cannot start: %s", error.c_str());
        return false;
    }
    struct stat existing {};
    if (::lstat(socketPath_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            MS_LOG(6, "Message service cannot start: %s exists and is not a socket", socketPath_.c_str());
            return false;
        }
        // This return comes before listenFd_ is set, so the later Stop finds nothing to close and
        // leaves the running service's socket file in place.
        if (SomeoneListens(socketPath_)) {
            MS_LOG(6, "Message service is already running on %s.", socketPath_.c_str());
            return false;
        }
        ::unlink(socketPath_.c_str());
        MS_LOG(5, "Stale socket %s replaced.", socketPath_.c_str());
    }

    listenFd_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listenFd_.Valid()) {
        MS_LOG(6, "Message service cannot start: socket failed, errno %d", errno);
        return false;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    // The folder already keeps others out; the socket's own mode says the same.
    const mode_t oldMask = ::umask(077);
    const int bound = ::bind(listenFd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::umask(oldMask);
    if (bound != 0 || ::listen(listenFd_.Get(), SOMAXCONN) != 0) {
        MS_LOG(6, "Message service cannot start: bind or listen on %s failed, errno %d", socketPath_.c_str(), errno);
        return false;
    }
    // Device and inode identify the file this bind created. Stop compares them before it removes
    // the path, because the name alone does not tell whose socket is there.
    struct stat mine {};
    if (::stat(socketPath_.c_str(), &mine) == 0) {
        socketDevice_ = mine.st_dev;
        socketInode_ = mine.st_ino;
    }

    // A signalfd reports only what would otherwise be pending, so the signals must be blocked or
    // their default action would end the process before Run reads them. SIGPIPE is ignored for a
    // different reason: writing to a peer that has gone then fails with an error, which closes one
    // connection instead of the whole service.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGUSR1);  // not a stop: asks for what it holds
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    signalFd_.Reset(::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC));
    epollFd_.Reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!signalFd_.Valid() || !epollFd_.Valid()) {
        MS_LOG(6, "Message service cannot start: event setup failed, errno %d", errno);
        return false;
    }
    // Both registrations are level-triggered, so whatever one round leaves unread is reported
    // again by the next wait.
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = kListenKey;
    ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_ADD, listenFd_.Get(), &event);
    event.data.u64 = kSignalKey;
    ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_ADD, signalFd_.Get(), &event);
    MS_LOG(5, "Message service listening on %s.", socketPath_.c_str());
    return true;
}

// The event loop. It returns 0 after a stop signal, and 1 when Start did not get as far as epoll
// or when waiting fails; in the signal and wait-failure cases it has already called Stop. Timers
// run after each batch of events, so a busy service still checks its deadlines.
int MessageService::Run()
{
    if (!epollFd_.Valid()) {
        return 1;
    }
    epoll_event events[64];
    for (;;) {
        const int count = ::epoll_wait(epollFd_.Get(), events, 64, NextTimeoutMs());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            MS_LOG(6, "Message service wait failed, errno %d", errno);
            Stop();
            return 1;
        }
        for (int i = 0; i < count; ++i) {
            const uint64_t key = events[i].data.u64;
            if (key == kSignalKey) {
                signalfd_siginfo info {};
                const ssize_t got = ::read(signalFd_.Get(), &info, sizeof(info));
                // SIGUSR1 only prints the counters. Any other outcome of the read, including a
                // short one, is taken as a request to stop, with signal 0 in the log when none
                // could be read.
                if (got == sizeof(info) && info.ssi_signo == SIGUSR1) {
                    MS_LOG(5,
                           "Holding %zu bytes for %zu connections; %llu frames dropped, %llu lines left out; at "
                           "most %d bytes seen unread in a socket.",
                           bufferedTotal_, connections_.size(), static_cast<unsigned long long>(droppedFrames_),
                           static_cast<unsigned long long>(log_.LeftOut()), largestUnread_);
                    continue;
                }
                MS_LOG(5, "Message service stopping on signal %d.",
                       got == sizeof(info) ? static_cast<int>(info.ssi_signo) : 0);
                Stop();
                return 0;
            }
            if (key == kListenKey) {
                Accept();
                continue;
            }
            // The key is an id rather than a pointer because closing happens between the events of
            // one batch: a connection may be destroyed while a later entry still names it. Ids
            // come from a rising counter, so an old event cannot hit a newer connection.
            const auto found = connections_.find(key);
            if (found == connections_.end()) {
                continue;  // closed earlier in this round
            }
            ServiceConnection& connection = *found->second;
            // Output goes first, as it may free room or show that the socket is broken. If it
            // schedules a close, ReadFrom sees that and returns at once. Hang-up and error reach
            // both steps, since epoll reports them even when they were not asked for.
            if ((events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0 && connection.HasOutput()) {
                FlushOutput(connection);
            }
            if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) {
                ReadFrom(connection);
            }
            // Resuming comes before closing because a resumed connection reads at once and may
            // itself be scheduled to close.
            ResumeReleased();
            CloseScheduled();
        }
        RunTimers();
        if (acceptCheckDue_) {
            // The listening socket only wakes us while connections wait; after a pause whose
            // last attempt took the last free descriptor with the queue already empty, only
            // asking tells that the episode is over.
            acceptCheckDue_ = false;
            if (!acceptPaused_) {
                Accept();
            }
        }
    }
}

// The nearest of four deadlines: log summary, stall check, accept retry and oldest greeting. With
// none of them set it returns -1, which lets epoll_wait sleep until an event comes.
int MessageService::NextTimeoutMs() const
{
    Clock::time_point next = std::min(log_.NextDue(), nextStallCheck_);
    if (acceptPaused_) {
        next = std::min(next, acceptRetryAt_);
    }
    if (!greetingDeadlines_.empty()) {
        next = std::min(next, greetingDeadlines_.front().first);
    }
    if (next == Clock::time_point::max()) {
        return -1;
    }
    // The cast cuts off the fraction, so one is added to keep from waking just before the deadline
    // and looping: 2.4 ms left gives 2 + 1 = 3. A deadline 5 ms past gives -4, which the clamp
    // turns into 0, an immediate return.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Runs whatever is due and then resumes and closes the connections those steps marked. It is
// called after each batch, so the first test keeps the idle path cheap.
void MessageService::RunTimers()
{
    if (!acceptPaused_ && greetingDeadlines_.empty() && watched_.empty() && roomWaiters_.empty() &&
        log_.NextDue() == Clock::time_point::max()) {
        // A past check time left here would make NextTimeoutMs return 0 again and again, and the
        // loop would spin with nothing to check.
        nextStallCheck_ = Clock::time_point::max();
        return;  // the common case: nothing is due, and the clock need not be read
    }
    const auto now = Clock::now();
    if (acceptPaused_ && now >= acceptRetryAt_) {
        ResumeAccepting();
    }
    // Each entry is added with the same timeout, so the queue is in order of expiry and the loop
    // can stop at the first one not yet due. Entries are not removed when a connection greets or
    // closes; they are looked up and ignored when their time comes.
    while (!greetingDeadlines_.empty() && greetingDeadlines_.front().first <= now) {
        const uint64_t id = greetingDeadlines_.front().second;
        greetingDeadlines_.pop_front();
        const auto found = connections_.find(id);
        if (found != connections_.end() && !found->second->Greeted() && !found->second->Closing()) {
            log_.Line(LogReason::kNoGreeting, 0, 6, "Connection %llu closed: no greeting within %d ms.",
                      static_cast<unsigned long long>(id), limits_.helloTimeoutMs);
            ScheduleClose(*found->second);
        }
    }
    if (watched_.empty()) {
        nextStallCheck_ = Clock::time_point::max();
    } else if (now >= nextStallCheck_ || nextStallCheck_ == Clock::time_point::max()) {
        // With stallMs at 400 the next look comes after 400 / 4 + 1 = 101 ms; with 5000 it would
        // be 1251 ms, so the cap of 250 ms applies.
        CheckStalls(now);
        // A few looks per period: a connection is closed at most a quarter period late.
        nextStallCheck_ = now + std::min<std::chrono::milliseconds>(std::chrono::milliseconds(limits_.stallMs / 4 + 1),
                                                                    std::chrono::milliseconds(250));
    }
    ResumeReleased();
    CloseScheduled();
    log_.Flush(now);
}

// Looks at the watched connections and closes one in two cases: it holds more than its share while
// its peer reads nothing, or its incoming frame stopped growing, each for longer than stallMs. A
// connection with neither output nor a partial frame leaves the set. Afterwards the payloads
// waiting for room get their turn.
void MessageService::CheckStalls(Clock::time_point now)
{
    const auto stall = std::chrono::milliseconds(limits_.stallMs);
    for (auto it = watched_.begin(); it != watched_.end();) {
        const auto found = connections_.find(*it);
        if (found == connections_.end() || found->second->Closing()) {
            it = watched_.erase(it);
            continue;
        }
        ServiceConnection& connection = *found->second;
        // While the service itself has stopped reading from a connection, a frame that does not
        // grow is no fault of the peer, so neither rule below applies to it.
        const bool heldBack = connection.heldBy != 0 || connection.waitingForRoom;
        if (connection.HasOutput()) {
            // Reading shows as the kernel's unread bytes falling, even while no write of ours
            // makes progress (a large frame that the peer takes slowly).
            const int unread = UnreadBytes(connection.Fd());
            // Unread bytes falling from 90000 to 70000 restart the clock, while an equal or higher
            // count does not. A value of -1 on either side means there is nothing to compare, so
            // it counts as no progress.
            if (unread >= 0 && connection.lastOutq >= 0 && unread < connection.lastOutq) {
                connection.lastProgress = now;
            }
            connection.lastOutq = unread;
            largestUnread_ = std::max(largestUnread_, unread);
            // Silence alone does not close a connection. One that holds no more than
            // maxConnectionBytes may leave its output unread, because what it costs the others is
            // bounded.
            if (!heldBack && connection.holding > limits_.maxConnectionBytes && now - connection.lastProgress > stall) {
                log_.Line(LogReason::kOverShare, connection.ModuleId(), 6,
                          "Connection of module %d closed: it holds %zu bytes, more than its share of %zu, and read "
                          "nothing for %d ms.",
                          connection.ModuleId(), connection.holding, limits_.maxConnectionBytes, limits_.stallMs);
                ScheduleClose(connection);
                it = watched_.erase(it);
                continue;
            }
        }
        if (connection.PartialFrame() && !heldBack && now - connection.lastGrowth > stall) {
            log_.Line(LogReason::kStalledFrame, connection.ModuleId(), 6,
                      "Connection of module %d closed: its frame stopped arriving at %zu bytes for %d ms.",
                      connection.ModuleId(), connection.PartialBytes(), limits_.stallMs);
            ScheduleClose(connection);
            it = watched_.erase(it);
            continue;
        }
        // Nothing is left to time. Watch puts the connection back as soon as output waits or a
        // frame is incomplete.
        if (!connection.HasOutput() && !connection.PartialFrame()) {
            it = watched_.erase(it);
            continue;
        }
        ++it;
    }
    // Room that closed or drained connections gave back goes to the payloads that wait for it,
    // in the order they began to wait.
    while (!roomWaiters_.empty()) {
        // The queue may still name connections that closed or no longer wait; they are skipped
        // here rather than searched for when that happens.
        const auto found = connections_.find(roomWaiters_.front());
        if (found == connections_.end() || found->second->Closing() || !found->second->waitingForRoom) {
            roomWaiters_.pop_front();
            continue;
        }
        ServiceConnection& connection = *found->second;
        // The first waiter that does not fit ends the loop, so smaller payloads cannot keep
        // overtaking a large one. With a limit of 1000000 and 900000 in use, a waiter for 200000
        // stays first, and one for 50000 behind it waits too.
        if (connection.Header().payloadLength > kAlwaysRoom &&
            bufferedTotal_ + connection.Header().payloadLength > limits_.maxTotalBytes) {
            break;
        }
        roomWaiters_.pop_front();
        // No room is set aside here. The connection is only queued to read again, and MakeBody
        // repeats the test then; if another waiter took the room first, it joins the end of the
        // queue.
        connection.waitingForRoom = false;
        released_.push_back(connection.Id());
    }
}

void MessageService::PauseAccepting(int error)
{
    if (!acceptPaused_) {
        // Level-triggered: a listening socket left in the set would wake every round for the
        // same refused connections.
        ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_DEL, listenFd_.Get(), nullptr);
        acceptPaused_ = true;
    }
    // Each new failure moves the retry on, also when accepting was paused already.
    acceptRetryAt_ = Clock::now() + kAcceptRetry;
    // This flag spans the whole episode, not one pause. Only Accept clears it, once the queue is
    // found empty, so retries that keep failing every second add no further lines.
    if (!acceptPauseLogged_) {
        acceptPauseLogged_ = true;
        MS_LOG(6,
               "Accepting paused: accept failed, errno %d, with %zu connections open; trying again when one closes or "
               "in a second.",
               error, connections_.size());
    }
}

// Called on the retry timer and after each closed connection; it does nothing unless accepting is
// paused. If the socket cannot be registered again, the pause goes on until the next attempt.
void MessageService::ResumeAccepting()
{
    if (!acceptPaused_) {
        return;
    }
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = kListenKey;
    if (::epoll_ctl(epollFd_.Get(), EPOLL_CTL_ADD, listenFd_.Get(), &event) != 0) {
        acceptRetryAt_ = Clock::now() + kAcceptRetry;
        return;
    }
    acceptPaused_ = false;
    acceptCheckDue_ = true;
}

// Takes connections until the queue is empty or accepting fails. A refused one is closed when its
// descriptor goes out of scope at the continue. The checks run from cheap to costly: same user
// first, then the limits, and only then is an id given out.
void MessageService::Accept()
{
    for (;;) {
        sysfd::UniqueFd fd(::accept4(listenFd_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.Valid()) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Every waiting connection was taken: a pause, if there was one, is over.
                if (acceptPauseLogged_) {
                    acceptPauseLogged_ = false;
                    MS_LOG(5, "Accepting resumed; %zu connections open.", connections_.size());
                }
                return;
            }
            // Out of descriptors (or memory): asking again at once would fail the same way.
            PauseAccepting(errno);
            return;
        }
        ucred peer {};
        socklen_t length = sizeof(peer);
        // The kernel supplies these credentials, so the peer cannot choose them. A failed query is
        // treated like a foreign user.
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
            log_.Line(LogReason::kOtherUser, 0, 6, "Connection of another user (uid %u) refused.",
                      static_cast<unsigned int>(peer.uid));
            continue;
        }
        if (!Admit(peer.pid)) {
            continue;
        }
        // Ids rise with time, which Admit relies on: the last id in a process's set is its newest
        // connection.
        const uint64_t id = nextId_++;
        auto connection = std::make_unique<ServiceConnection>(id, std::move(fd), peer.pid);
        ServiceConnection& added = *connection;
        connections_.emplace(id, std::move(connection));
        processes_[peer.pid].insert(id);
        // A new connection is not yet registered, so this call adds it to epoll. UpdateInterest
        // leaves inEpoll false when that fails, and the entries made above are then taken back.
        UpdateInterest(added);
        if (!added.inEpoll) {
            log_.Line(LogReason::kAcceptFailed, 0, 6, "Accept failed, errno %d", errno);
            processes_[peer.pid].erase(id);
            if (processes_[peer.pid].empty()) {
                processes_.erase(peer.pid);
            }
            connections_.erase(id);  // the connection's destructor closes the socket
            continue;
        }
        // Charged only after registration succeeded, so the undo path above has no bytes to give
        // back.
        Charge(added, kConnectionCost);
        greetingDeadlines_.emplace_back(Clock::now() + std::chrono::milliseconds(limits_.helloTimeoutMs), id);
    }
}

// Decides whether a process may open one more connection. Its own limit comes first; at the
// overall limit, room is made only at the expense of a process that holds clearly more.
bool MessageService::Admit(pid_t pid)
{
    const auto mine = processes_.find(pid);
    const size_t own = mine == processes_.end() ? 0 : mine->second.size();
    if (own >= limits_.maxConnectionsPerProcess) {
        log_.Line(LogReason::kProcessLimit, 0, 6,
                  "Connection of process %d refused: it has %zu connections open, its limit.", static_cast<int>(pid),
                  own);
        return false;
    }
    // Connections scheduled to close are still in the map until CloseScheduled runs, so they are
    // taken off: with a limit of 100, 100 entries and one closing, the newcomer gets in.
    if (connections_.size() - closing_.size() < limits_.maxConnections) {
        return true;
    }
    // At the total, the process that holds the most gives up its newest connection, so that
    // one that reconnects always gets in again.
    auto most = processes_.end();
    for (auto it = processes_.begin(); it != processes_.end(); ++it) {
        if (most == processes_.end() || it->second.size() > most->second.size()) {
            most = it;
        }
    }
    // The largest holder must have more than the newcomer would have once admitted. If it has 5
    // and the newcomer's process 3, then 5 > 4 and it gives one up; with 4 the newcomer is
    // refused. Without the extra one, two processes of nearly equal size could keep taking places
    // from each other.
    if (most == processes_.end() || most->first == pid || most->second.size() <= own + 1) {
        log_.Line(LogReason::kConnectionLimit, 0, 6,
                  "Connection of process %d refused: %zu connections are open, the limit.", static_cast<int>(pid),
                  connections_.size());
        return false;
    }
    for (auto it = most->second.rbegin(); it != most->second.rend(); ++it) {
        ServiceConnection& newest = *connections_.at(*it);
        if (!newest.Closing()) {
            log_.Line(LogReason::kConnectionLimit, 0, 6,
                      "Connection of module %d closed: %zu connections are open, the limit, and its process %d holds "
                      "the most (%zu).",
                      newest.ModuleId(), connections_.size(), static_cast<int>(most->first), most->second.size());
            // The chosen connection goes when CloseScheduled next runs, so the map may briefly
            // hold one entry more than the limit.
            ScheduleClose(newest);
            return true;
        }
    }
    return false;
}

// Adds to the connection's count and to the total together. The total is thus the sum over
// connections that are not closing, and each Charge needs an Uncharge of the same size later.
void MessageService::Charge(ServiceConnection& connection, size_t bytes)
{
    if (connection.Closing()) {
        return;  // no longer counted: see ScheduleClose
    }
    connection.holding += bytes;
    bufferedTotal_ += bytes;
}

void MessageService::Uncharge(ServiceConnection& connection, size_t bytes)
{
    if (connection.Closing()) {
        return;
    }
    // Both counts are unsigned. Taking off no more than the connection holds keeps them from
    // wrapping round to huge values.
    bytes = std::min(bytes, connection.holding);
    connection.holding -= bytes;
    bufferedTotal_ -= bytes;
}

// The one test for whether input may be taken. Handling a single frame can change the answer, so
// ReadFrom and Consume ask again after each step.
bool MessageService::Readable(const ServiceConnection& connection) const
{
    return !connection.Closing() && connection.heldBy == 0 && !connection.waitingForRoom;
}

// Brings the epoll registration in line with the connection's state; call it after anything that
// changes Readable or HasOutput. A closing connection keeps its registration until Close removes
// it.
void MessageService::UpdateInterest(ServiceConnection& connection)
{
    if (connection.Closing()) {
        return;
    }
    const uint32_t wanted =
        (Readable(connection) ? EPOLLIN | EPOLLRDHUP : 0U) | (connection.HasOutput() ? EPOLLOUT : 0U);
    // The common outcome: nothing changed, and the system call is saved.
    if (wanted == connection.events && connection.inEpoll == (wanted != 0)) {
        return;
    }
    if (wanted == 0) {
        // Held back with nothing to send: a closing peer must not wake the loop every round.
        ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_DEL, connection.Fd(), nullptr);
        connection.inEpoll = false;
        connection.events = 0;
        return;
    }
    epoll_event event {};
    event.events = wanted;
    event.data.u64 = connection.Id();
    const int op = connection.inEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    // On failure the recorded state stays as it was, so the next call tries again and Accept can
    // tell that a new connection was not registered.
    if (::epoll_ctl(epollFd_.Get(), op, connection.Fd(), &event) == 0) {
        connection.inEpoll = true;
        connection.events = wanted;
    }
}

// Puts the connection under the stall check and starts the timer if it is not running. A running
// timer is left alone, since moving it on each call would let steady traffic postpone the check
// for as long as it lasts.
void MessageService::Watch(ServiceConnection& connection)
{
    watched_.insert(connection.Id());
    if (nextStallCheck_ == Clock::time_point::max()) {
        nextStallCheck_ =
            Clock::now() + std::min<std::chrono::milliseconds>(std::chrono::milliseconds(limits_.stallMs / 4 + 1),
                                                               std::chrono::milliseconds(250));
    }
}

// Takes input in the order it arrived: first the backlog, then the rest of a payload whose buffer
// still has to be made, then the socket. Consume leaves bytes over only when reading has to stop,
// so by the time the socket is read the backlog is empty.
void MessageService::ReadFrom(ServiceConnection& connection)
{
    if (!Readable(connection)) {
        return;
    }
    const auto now = Clock::now();
    // What was read before the service last stopped reading goes first.
    if (connection.BacklogBytes() > 0) {
        std::vector<char>& backlog = connection.Backlog();
        connection.BacklogAt() +=
            Consume(connection, backlog.data() + connection.BacklogAt(), connection.BacklogBytes());
        if (connection.Closing()) {
            return;
        }
        if (connection.BacklogBytes() == 0) {
            // The backlog was charged by capacity, so capacity is what goes back. The swap then
            // really frees the memory, which clear() would not.
            Uncharge(connection, backlog.capacity());
            std::vector<char>().swap(backlog);
            connection.BacklogAt() = 0;
        }
        if (!Readable(connection)) {
            return;
        }
    }
    // A known header with no body means the payload waited for room. If there is still none,
    // MakeBody queues the connection again.
    if (connection.HeaderKnown() && connection.Body().empty() && !MakeBody(connection)) {
        return;
    }
    for (int round = 0; round < kReadsPerWake; ++round) {
        // A payload that has begun is read straight into its own buffer, and no further: the
        // next frame's bytes stay in the socket until it is their turn.
        const bool intoBody = connection.HeaderKnown() && !connection.Body().empty();
        // The buffer has exactly the payload's length, so a read into it cannot run on into the
        // next frame.
        char* space = intoBody ? connection.Body().data() + connection.bodyHave : scratch_.data();
        size_t room = intoBody ? connection.Body().size() - connection.bodyHave : scratch_.size();
        // Within one read chunk (65536 bytes) of the total limit, only the missing part of the
        // header is asked for. That is at least one byte, as a complete header would already have
        // a body here; a read of zero bytes would look like the peer leaving.
        if (!intoBody && bufferedTotal_ + room > limits_.maxTotalBytes) {
            // Near the total, the header alone first: a payload that has to wait for room then
            // waits in the peer's socket, not in a backlog here.
            room = wire::kHeaderSize - connection.HeadHave();
        }
        const ssize_t got = ::recv(connection.Fd(), space, room, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
        }
        // Zero means the peer closed its end. Errors other than an interruption or an empty socket
        // arrive here too and are handled the same way.
        if (got <= 0) {
            if (connection.PartialFrame()) {
                log_.Line(LogReason::kLeftMidFrame, connection.ModuleId(), 6,
                          "Module %d left in the middle of a frame, %zu bytes dropped.", connection.ModuleId(),
                          connection.PartialBytes());
            }
            ScheduleClose(connection);
            return;
        }
        const auto count = static_cast<size_t>(got);
        if (intoBody) {
            connection.bodyHave += count;
            connection.lastGrowth = now;
            // The bytes are already in place. The empty call only lets Consume notice a complete
            // payload and dispatch it.
            Consume(connection, nullptr, 0);
        } else {
            const size_t used = Consume(connection, scratch_.data(), count);
            if (used < count && !connection.Closing()) {
                // Stopped reading in the middle of what came: the rest waits, counted.
                std::vector<char>& backlog = connection.Backlog();
                // The vector may reserve more than it is given, so the growth in capacity is
                // charged, not the number of bytes added.
                const size_t before = backlog.capacity();
                backlog.insert(backlog.end(), scratch_.data() + used, scratch_.data() + count);
                Charge(connection, backlog.capacity() - before);
            }
        }
        if (!Readable(connection)) {
            return;
        }
        if (connection.PartialFrame()) {
            connection.lastGrowth = now;
            Watch(connection);
        }
        // A read that did not fill its room emptied the socket: asking again would only cost
        // a call that says so, and the next wake-up comes when more arrives.
        if (count < room) {
            return;
        }
    }
}

// Makes the buffer for a payload whose header is known, and charges it in full before its bytes
// arrive. False means the connection now waits for room and is not readable. Payloads of up to
// 4096 bytes skip the test.
bool MessageService::MakeBody(ServiceConnection& connection)
{
    const size_t length = connection.Header().payloadLength;
    if (length > kAlwaysRoom && bufferedTotal_ + length > limits_.maxTotalBytes) {
        // Read no further until there is room; its bytes wait in its own socket meanwhile.
        connection.waitingForRoom = true;
        roomWaiters_.push_back(connection.Id());
        // Waiters are served in CheckStalls, which runs only while something is watched. Without
        // this the payload could wait on after room was free.
        Watch(connection);
        UpdateInterest(connection);
        return false;
    }
    connection.Body().resize(length);
    connection.bodyHave = 0;
    Charge(connection, length);
    return true;
}

// Cuts the bytes into frames and dispatches each one, then returns how many it used. It stops
// short of the end only when the connection is no longer readable, and the caller must keep the
// rest. Partial headers and bodies stay in the connection, so a frame may be spread over any
// number of calls.
size_t MessageService::Consume(ServiceConnection& connection, const char* data, size_t size)
{
    size_t used = 0;
    for (;;) {
        // Asked before each frame, because the one just dispatched may have closed or paused this
        // connection.
        if (!Readable(connection)) {
            return used;
        }
        if (!connection.HeaderKnown()) {
            if (used == size) {
                return used;
            }
            size_t& have = connection.HeadHave();
            // A header can arrive in pieces: with 5 of its bytes here already, only the missing
            // ones are copied, however much more was read.
            const size_t take = std::min(wire::kHeaderSize - have, size - used);
            std::memcpy(connection.Head() + have, data + used, take);
            have += take;
            used += take;
            if (have < wire::kHeaderSize) {
                return used;
            }
            wire::FrameHeader header;
            const wire::DecodeStatus why = wire::DecodeHeader(connection.Head(), &header);
            if (why != wire::DecodeStatus::kOk) {
                log_.Line(LogReason::kProtocol, connection.ModuleId(), 6, "Connection of module %d closed: %s.",
                          connection.ModuleId(), wire::DecodeStatusText(why));
                ScheduleClose(connection);
                return used;
            }
            // An empty payload passes this test too, so a header that is stored for later has a
            // length above zero. That is why an empty body can stand for "buffer not made yet".
            if (size - used >= header.payloadLength) {
                // The whole payload is here already: handled where it lies.
                connection.ResetFrame();
                Payload payload;
                // This points into the caller's buffer and holds only while Dispatch runs. Whoever
                // needs the bytes longer must call Share.
                payload.data = header.payloadLength > 0 ? data + used : nullptr;
                payload.length = header.payloadLength;
                used += header.payloadLength;
                Dispatch(connection, header, payload);
                continue;
            }
            connection.SetHeader(header);
            if (!MakeBody(connection)) {
                return used;
            }
        }
        if (connection.Body().empty() && !MakeBody(connection)) {
            return used;
        }
        const size_t length = connection.Header().payloadLength;
        const size_t take = std::min(length - connection.bodyHave, size - used);
        if (take > 0) {
            std::memcpy(connection.Body().data() + connection.bodyHave, data + used, take);
            connection.bodyHave += take;
            used += take;
        }
        if (connection.bodyHave < length) {
            return used;
        }
        // Header and body are taken out before the frame is reset, which makes the connection
        // ready for its next frame before this one is handled.
        const wire::FrameHeader header = connection.Header();
        std::vector<char> body = std::move(connection.Body());
        // The sender stops paying for these bytes here. If they have to wait, Deliver charges them
        // to the destination.
        Uncharge(connection, body.size());
        connection.ResetFrame();
        Payload payload;
        payload.data = body.data();
        payload.length = header.payloadLength;
        // Lets Share take the vector over instead of copying it.
        payload.owner = &body;
        Dispatch(connection, header, payload);
    }
}

void MessageService::Dispatch(ServiceConnection& connection, const wire::FrameHeader& header, Payload& payload)
{
    if (!HandleFrame(connection, header, payload)) {
        ScheduleClose(connection);
    }
}

// Acts on one complete frame; false means the connection must be closed. The first frame has to be
// the greeting, so later frames come from a connection with a module id.
bool MessageService::HandleFrame(ServiceConnection& connection, const wire::FrameHeader& header, Payload& payload)
{
    if (!connection.Greeted()) {
        if (header.type != wire::FrameType::kHello) {
            log_.Line(LogReason::kProtocol, connection.ModuleId(), 6, "Connection of module %d closed: %s.",
                      connection.ModuleId(), "frame before greeting");
            return false;
        }
        return HandleHello(connection, header);
    }
    switch (header.type) {
        case wire::FrameType::kPost:
            Route(connection, header, payload);
            return true;
        case wire::FrameType::kPublish:
            Publish(connection, header, payload);
            return true;
        case wire::FrameType::kSubscribe:
            // Subscribing twice is harmless: it is answered before the limit is tested and is not
            // charged again.
            if (connection.Subscriptions().count(header.msgId) != 0) {
                return true;
            }
            if (connection.Subscriptions().size() >= limits_.maxSubscriptions) {
                log_.Line(LogReason::kSubscriptions, connection.ModuleId(), 6,
                          "Connection of module %d closed: more than %zu subscriptions.", connection.ModuleId(),
                          limits_.maxSubscriptions);
                return false;
            }
            // The subscription is stored twice, by connection for cleaning up and by message id
            // for publishing. Unsubscribe undoes both and the charge, so the three must change
            // together.
            connection.Subscriptions().insert(header.msgId);
            subscribers_[header.msgId].insert(connection.Id());
            Charge(connection, kSubscriptionCost);
            return true;
        case wire::FrameType::kUnsubscribeAll:
            Unsubscribe(connection);
            return true;
        // A second greeting and the frames that only the service sends leave the switch and end
        // the connection, as does a type outside the enumeration.
        case wire::FrameType::kHello:
        case wire::FrameType::kHelloAck:
        case wire::FrameType::kDeliver:
            break;
    }
    log_.Line(LogReason::kProtocol, connection.ModuleId(), 6, "Connection of module %d closed: %s.",
              connection.ModuleId(), "unexpected frame type");
    return false;
}

// Accepts or refuses a module id. The connection that holds the id keeps it; the newcomer is told
// why and then closed. Nothing can be queued for a connection before its greeting, so the answer
// is tried on the socket at once.
bool MessageService::HandleHello(ServiceConnection& connection, const wire::FrameHeader& header)
{
    const int32_t moduleId = header.fromModuleId;
    wire::FrameHeader answer;
    answer.type = wire::FrameType::kHelloAck;
    answer.toModuleId = moduleId;
    if (modules_.count(moduleId) != 0) {
        log_.Line(LogReason::kModuleInUse, 0, 6, "Module %d refused: the module id is already connected.", moduleId);
        answer.msgId = wire::kHelloModuleInUse;
        SendControl(connection, answer);
        return false;
    }
    answer.msgId = wire::kHelloAccepted;
    SendControl(connection, answer);
    if (connection.Closing()) {
        return false;
    }
    // Only now can other modules reach this one. Since the acknowledgement was sent or queued
    // before, no delivery can overtake it.
    connection.Greet(moduleId);
    modules_[moduleId] = connection.Id();
    MS_LOG(5, "Module %d connected.", moduleId);
    return true;
}

// Sends a frame of the service's own, which is a header only. It is not subject to the limits in
// Deliver and is not dropped, and no sender is recorded for it. If output already waits, it goes
// behind it.
void MessageService::SendControl(ServiceConnection& to, const wire::FrameHeader& header)
{
    Outgoing frame;
    wire::EncodeHeader(header, frame.head);
    frame.cost = ServiceConnection::kFrameOverhead;
    if (!to.HasOutput()) {
        size_t left = 0;
        if (!to.SendNow(frame.head, nullptr, 0, &left)) {
            ScheduleClose(to);
            return;
        }
        if (left == 0) {
            return;
        }
        // The second argument is the number of bytes already sent, so Flush goes on in the middle
        // of the header rather than repeating its start.
        to.SetInProgress(std::move(frame), wire::kHeaderSize - left);
    } else {
        to.Enqueue(std::move(frame));
    }
    Charge(to, ServiceConnection::kFrameOverhead);
    to.lastProgress = Clock::now();
    Watch(to);
    UpdateInterest(to);
}

void MessageService::Route(ServiceConnection& from, const wire::FrameHeader& header, Payload& payload)
{
    const auto target = modules_.find(header.toModuleId);
    if (target == modules_.end()) {
        log_.Line(LogReason::kNotConnected, header.toModuleId, 6,
                  "Item %d from module %d dropped: module %d is not connected.", header.msgId, from.ModuleId(),
                  header.toModuleId);
        return;
    }
    // Close removes a module's entry together with its connection, so an id found here is still in
    // the map.
    Deliver(*connections_.at(target->second), from, header, payload);
}

// Hands the same payload to each subscriber in turn. The publisher gets its own message too if it
// subscribed to it.
void MessageService::Publish(ServiceConnection& from, const wire::FrameHeader& header, Payload& payload)
{
    const auto found = subscribers_.find(header.msgId);
    if (found == subscribers_.end() || found->second.empty()) {
        log_.Line(LogReason::kNoSubscriber, 0, 3, "Publication %d from module %d has no subscriber.", header.msgId,
                  from.ModuleId());
        return;
    }
    // Connections only close at the end of a round, so the set cannot change under the loop.
    for (const uint64_t id : found->second) {
        Deliver(*connections_.at(id), from, header, payload);
    }
}

// Sends one frame to one connection: straight to the socket if nothing waits there, otherwise by
// way of the queue. When the queue is full, the frame is dropped or its sender is paused. A frame
// that leaves whole at once is not charged to anyone.
void MessageService::Deliver(ServiceConnection& to, ServiceConnection& from, const wire::FrameHeader& header,
                             Payload& payload)
{
    if (to.Closing()) {
        return;
    }
    const auto now = Clock::now();
    wire::FrameHeader out = header;
    out.type = wire::FrameType::kDeliver;
    out.toModuleId = to.ModuleId();
    out.fromModuleId = from.ModuleId();  // never what the sender wrote
    Outgoing frame;
    wire::EncodeHeader(out, frame.head);
    frame.from = from.Id();
    const ServiceConnection::Pair* pair = to.PairFrom(from.Id());
    // The first frame waiting from a sender also pays for the record kept about that pair; later
    // ones cost only their own overhead and length.
    const size_t cost =
        ServiceConnection::kFrameOverhead + payload.length + (pair == nullptr ? ServiceConnection::kPairOverhead : 0);
    frame.cost = cost;
    // Keeps waits from forming chains. If A waits for B and C now sends to A, A is released so
    // that C does not end up depending on B.
    if (to.heldBy != 0 && to.heldBy != from.Id()) {
        Release(to);  // a third party waits for it now: it must not wait for anyone
    }
    to.NoteSender(from.Id(), now);

    if (!to.HasOutput()) {
        // Nothing waits before it: straight to the socket, without copying it first.
        size_t left = 0;
        if (!to.SendNow(frame.head, payload.data, payload.length, &left)) {
            ScheduleClose(to);
            return;
        }
        if (left == 0) {
            return;
        }
        // Shared only now that something is left over, so payloads the socket takes whole are not
        // copied. The progress is counted from the start of the frame: with a 1000-byte payload
        // and 300 bytes left, it is the header plus 700.
        frame.payload = payload.Share();
        to.SetInProgress(std::move(frame), wire::kHeaderSize + payload.length - left);
    } else {
        // The frame being written is counted separately from the pair's queued bytes, so both are
        // added to get everything this sender has waiting here.
        const size_t pairBytes = (pair != nullptr ? pair->bytes : 0) + to.InProgressCostFrom(from.Id());
        // The pair limit applies only when something of this sender already waits. With a limit of
        // 65536, 60000 waiting and a cost of 8000 is full, while a first frame of 100000 passes
        // this part. The connection's share and the total are tested in either case.
        const bool full = (pairBytes > 0 && pairBytes + cost > limits_.pairBytes) ||
                          to.holding >= limits_.maxConnectionBytes || bufferedTotal_ + cost > limits_.maxTotalBytes;
        if (full) {
            // Publications are not held back: one slow subscriber would otherwise stop the
            // publisher for all the others. Only a post may pause its sender, and then this frame
            // is still queued below.
            if (header.type == wire::FrameType::kPublish || !MayHold(from, to, pairBytes)) {
                ++to.dropped;
                ++droppedFrames_;
                log_.Line(LogReason::kDropped, to.ModuleId(), 6,
                          "Item %d from module %d to module %d dropped: module %d reads too slowly (%zu bytes wait "
                          "for it, %llu dropped).",
                          header.msgId, from.ModuleId(), to.ModuleId(), to.ModuleId(), to.InboundCost(),
                          static_cast<unsigned long long>(to.dropped));
                return;
            }
            // It waits for its destination; this frame is the last taken until the pair drains.
            Hold(from, to);
        }
        frame.payload = payload.Share();
        to.Enqueue(std::move(frame));
    }
    // The destination pays for the memory. The sender's outboundCost only records how much of its
    // output is waiting, which MayHold needs; OnFrameGone takes both back.
    Charge(to, cost);
    from.outboundCost += cost;
    // Equal costs mean that this frame is the only one waiting. The old time of progress says
    // nothing about it, and -1 makes the next stall check start from a fresh reading.
    if (to.InboundCost() == cost) {
        // Its clock of not reading starts with the first frame that waits for it.
        to.lastProgress = now;
        to.lastOutq = -1;
    }
    Watch(to);
    UpdateInterest(to);
}

// Tells whether the sender may be paused instead of losing its frame. That is allowed only if
// nobody else would suffer: its waiting output is all for this destination, and no third
// connection is using it. With 70000 bytes waiting in all and 50000 of them for this pair, the
// answer is no.
bool MessageService::MayHold(const ServiceConnection& from, const ServiceConnection& to, size_t pairBytes) const
{
    if (&from == &to || to.heldBy == from.Id()) {
        return false;  // waiting on itself, or on one that waits on it
    }
    // Every frame it has waiting is for this destination ...
    if (from.outboundCost > pairBytes) {
        return false;
    }
    // ... and nothing from a third connection waits for it, nor reached it a moment ago: it is
    // a client pushing one server, not a server answering many.
    const ServiceConnection::Pair* back = from.PairFrom(to.Id());
    // Replies from the destination itself do not count as a third party, so a client with unread
    // answers can still be paused.
    const size_t fromDestination = (back != nullptr ? back->bytes : 0) + from.InProgressCostFrom(to.Id());
    if (from.InboundCost() > fromDestination) {
        return false;
    }
    return !from.HeardFromOtherThan(to.Id(), Clock::now() - kServingWindow);
}

// Pauses reading from the sender until OnFrameGone, Deliver or Close releases it. The peer's
// further frames stay in its socket, which in time slows the peer itself. The held_ set lets Close
// find those who wait without going through all connections.
void MessageService::Hold(ServiceConnection& from, const ServiceConnection& to)
{
    log_.Line(LogReason::kHeld, from.ModuleId(), 5,
              "Reading from module %d paused: module %d does not take its frames as fast as it sends them.",
              from.ModuleId(), to.ModuleId());
    from.heldBy = to.Id();
    held_.insert(from.Id());
    UpdateInterest(from);
}

void MessageService::Release(ServiceConnection& connection)
{
    if (connection.heldBy == 0) {
        return;
    }
    connection.heldBy = 0;
    held_.erase(connection.Id());
    // Reading is not resumed here, because Release can run in the middle of Consume, whose bytes
    // may lie in the read buffer that another ReadFrom would overwrite.
    released_.push_back(connection.Id());
}

// Starts reading again from connections whose pause or wait has ended. Reading may release more of
// them, so the list is swapped out first and the loop repeats until none is left.
void MessageService::ResumeReleased()
{
    while (!released_.empty()) {
        std::vector<uint64_t> now;
        now.swap(released_);
        for (const uint64_t id : now) {
            const auto found = connections_.find(id);
            // Much can happen between the release and this point: the connection may be gone,
            // closing, or paused again for another reason.
            if (found == connections_.end() || !Readable(*found->second)) {
                continue;
            }
            ServiceConnection& connection = *found->second;
            // Its partial frame did not stall while the service held it.
            connection.lastGrowth = Clock::now();
            UpdateInterest(connection);
            // Called directly instead of waiting for epoll, which knows nothing of bytes already
            // read into the backlog.
            ReadFrom(connection);
        }
    }
}

// Writes as much waiting output as the socket takes and settles the accounts of the frames that
// are finished. Updating the interest afterwards drops EPOLLOUT once nothing waits; otherwise a
// writable socket would wake the loop without end.
void MessageService::FlushOutput(ServiceConnection& connection)
{
    if (connection.Closing()) {
        return;
    }
    const auto result = connection.Flush([&](size_t cost, uint64_t from) { OnFrameGone(connection, cost, from); });
    if (result == ServiceConnection::FlushResult::kBroken) {
        ScheduleClose(connection);
        return;
    }
    UpdateInterest(connection);
}

// Settles one frame that left the queue, whether it was sent or dropped by Close. A sender of 0 is
// the service itself, and a sender that has closed in the meantime has no count to correct.
void MessageService::OnFrameGone(ServiceConnection& to, size_t cost, uint64_t from)
{
    Uncharge(to, cost);
    if (from == 0) {
        return;
    }
    const auto found = connections_.find(from);
    if (found == connections_.end()) {
        return;
    }
    ServiceConnection& sender = *found->second;
    sender.outboundCost -= std::min(cost, sender.outboundCost);
    if (sender.heldBy == to.Id()) {
        const ServiceConnection::Pair* pair = to.PairFrom(from);
        // A paused sender resumes at half the limit, not just below it: with 65536 it goes on at
        // 32768 or less. The gap keeps it from stopping and starting with every frame. No pair
        // record means that nothing of it is queued.
        if (pair == nullptr || pair->bytes <= limits_.pairBytes / 2) {
            Release(sender);
        }
    }
}

// Used for the peer's own request and by Close. Message ids left without subscribers are removed,
// so the map does not grow with ids that are no longer used.
void MessageService::Unsubscribe(ServiceConnection& connection)
{
    for (const int32_t msgId : connection.Subscriptions()) {
        const auto found = subscribers_.find(msgId);
        if (found != subscribers_.end()) {
            found->second.erase(connection.Id());
            if (found->second.empty()) {
                subscribers_.erase(found);
            }
        }
    }
    // Must come before the clear, as the refund is worked out from the number of subscriptions.
    Uncharge(connection, connection.Subscriptions().size() * kSubscriptionCost);
    connection.Subscriptions().clear();
}

// Marks a connection for closing but leaves the object alive, since callers such as Consume and
// the loop in Publish still hold references to it. Calling it again has no effect.
void MessageService::ScheduleClose(ServiceConnection& connection)
{
    if (connection.Closing()) {
        return;
    }
    // Its bytes leave the total now, so that no other connection is blamed for them before the
    // round ends and it is gone.
    bufferedTotal_ -= connection.holding;
    freedSinceTrim_ += connection.holding;
    // With its share taken off the total in one step, later charges and refunds for this
    // connection are ignored, so nothing is counted twice.
    connection.holding = 0;
    connection.MarkClosing();
    closing_.push_back(connection.Id());
}

// Destroys the marked connections, at a point where no reference to them is in use. Close does not
// schedule further ones, so the list stays the same during the loop.
void MessageService::CloseScheduled()
{
    if (closing_.empty()) {
        return;
    }
    for (const uint64_t id : closing_) {
        Close(id);
    }
    closing_.clear();
    // The allocator keeps freed memory for reuse; what a flood left behind goes back now.
    if (freedSinceTrim_ >= kTrimAfterBytes) {
        ::malloc_trim(0);
        freedSinceTrim_ = 0;
    }
}

// Takes one connection out of each structure that names it, then destroys it. Senders are settled
// first, while the connection still exists, because OnFrameGone looks at its pairs.
void MessageService::Close(uint64_t id)
{
    const auto found = connections_.find(id);
    if (found == connections_.end()) {
        return;
    }
    ServiceConnection& connection = *found->second;
    // Its senders no longer have these frames waiting, and none of them waits for it now.
    connection.DropAll([&](size_t cost, uint64_t from) { OnFrameGone(connection, cost, from); });
    for (auto it = held_.begin(); it != held_.end();) {
        const auto sender = connections_.find(*it);
        // Moved on before Release, which erases the current entry from this very set.
        ++it;
        if (sender != connections_.end() && sender->second->heldBy == id) {
            Release(*sender->second);
        }
    }
    held_.erase(id);
    Unsubscribe(connection);
    if (connection.Greeted()) {
        const auto module = modules_.find(connection.ModuleId());
        // The id is given up only if it belongs to this connection, so another one's registration
        // is not removed by mistake.
        if (module != modules_.end() && module->second == id) {
            modules_.erase(module);
        }
        MS_LOG(5, "Module %d disconnected.", connection.ModuleId());
    }
    const auto process = processes_.find(connection.Pid());
    if (process != processes_.end()) {
        process->second.erase(id);
        if (process->second.empty()) {
            processes_.erase(process);
        }
    }
    watched_.erase(id);
    if (connection.inEpoll) {
        ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_DEL, connection.Fd(), nullptr);
    }
    // This destroys the object, so the reference above must not be used after it.
    connections_.erase(found);
    ResumeAccepting();  // a descriptor is free again
}

// Ends the service without the bookkeeping of Close, as all connections go together. It may be
// called again: once both descriptors are closed it returns at once, which is what happens in the
// destructor after Run has stopped.
void MessageService::Stop()
{
    if (!listenFd_.Valid() && !epollFd_.Valid()) {
        return;
    }
    connections_.clear();
    modules_.clear();
    subscribers_.clear();
    if (listenFd_.Valid()) {
        listenFd_.Reset();
        // Only our own socket goes; a later service may already have put its own in its place.
        struct stat now {};
        if (::lstat(socketPath_.c_str(), &now) == 0 && now.st_dev == socketDevice_ && now.st_ino == socketInode_) {
            ::unlink(socketPath_.c_str());
        }
    }
    signalFd_.Reset();
    epollFd_.Reset();
    MS_LOG(5, "Message service stopped.");
}

}  // namespace msgservice
