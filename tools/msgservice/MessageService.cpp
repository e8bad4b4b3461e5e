/*
 * Accepts local connections of the same user, cuts their byte streams into frames and passes them
 * to the modules or subscribers they name, in one epoll loop. Start must succeed before Run is of
 * use. An arriving frame goes from ReadFrom through Consume and HandleFrame to Deliver, which
 * writes it at once or queues it for FlushOutput. Waiting frames, buffers and subscriptions are
 * charged to connections in ledger_, and MakeRoom drops frames or closes holders while the total
 * is exceeded. Closing takes two steps: ScheduleClose marks a connection and stops counting it,
 * and CloseScheduled destroys it once no caller up the stack still uses it.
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
// These keys share one number space with connection ids, so neither value may be given out as an
// id. Zero also stands for no connection in OnFrameGone and MakeRoom.
constexpr uint64_t kListenKey = 0;
constexpr uint64_t kSignalKey = UINT64_MAX;
// One buffer of this size serves all connections in turn. With four reads per wake-up, a
// connection gets at most 256 KiB in before the others have their turn.
constexpr size_t kReadChunk = 64 * 1024;
// Reads per wake-up of one connection, so that one busy module cannot starve the others.
constexpr int kReadsPerWake = 4;
// While accepting is paused, one more try after this long even if no connection closed (the
// descriptors may have been held by something else).
constexpr auto kAcceptRetry = std::chrono::seconds(1);
// Freed memory worth handing back to the system at once.
constexpr size_t kTrimAfterBytes = 1024U * 1024U;
// What one subscription costs in the two maps that hold it: a node of the connection's set and,
// for a message id of its own, a node of the service's map and one of the set in it (48 + 96 + 48
// bytes as the allocator hands them out; the unit tests measure it).
constexpr size_t kSubscriptionCost = kSubscriptionBytes;
// The smallest step an arriving payload's buffer grows by.
constexpr size_t kLeastBodyStep = 4096;
// What a connection costs before it holds anything: its object, its places in the maps and
// its registration for events.
constexpr size_t kConnectionCost = sizeof(ServiceConnection) + 512;

using LogReason = LogLimiter::Reason;

#define MS_LOG(level, ...) VerloPrint(3, (level), kLogDomain, kLogTag, __VA_ARGS__)

// A socket file where a service answers belongs to that service; one where nobody answers is
// left over from a service that ended without removing it.
bool SomeoneListens(const std::string& path)
{
    // Whether the connect worked is all that counts, so its error text is thrown away. The probe
    // is a temporary and closes again at the end of the statement.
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

// Gives the payload a buffer that can outlive the current read, made at the first call and handed
// out again at later ones. A publication that has to wait at ten subscribers is thus stored once.
// An empty payload gives a null pointer.
std::shared_ptr<const std::vector<char>> MessageService::Payload::Share()
{
    if (!shared && length > 0) {
        // A payload gathered in a buffer of its own is moved without copying. One that still lies
        // in the read buffer or the backlog must be copied, because those bytes are reused or
        // freed after the frame is handled.
        if (owner != nullptr) {
            shared = std::make_shared<const std::vector<char>>(std::move(*owner));
            owner = nullptr;
        } else {
            shared = std::make_shared<const std::vector<char>>(data, data + length);
        }
        // Later recipients of the same publication write from data, so it has to point at the
        // bytes that are kept.
        data = shared->data();
    }
    return shared;
}

// Raises limits that would make the service unusable, so that a timeout of 0 becomes 1 ms, for
// example. The order counts: the total is compared with a connection share that has already been
// raised.
Limits Limits::Sensible() const
{
    Limits limits = *this;
    limits.helloTimeoutMs = std::max(limits.helloTimeoutMs, 1);
    limits.maxSubscriptions = std::max<size_t>(limits.maxSubscriptions, 1);
    limits.maxConnectionBytes = std::max(limits.maxConnectionBytes, Limits::kLeastConnectionBytes);
    limits.maxTotalBytes = std::max(limits.maxTotalBytes, limits.maxConnectionBytes);
    // std::clamp needs its lower bound not to exceed its upper one, so the connection share must
    // have its final value here. A pair limit of 100 becomes 4096, and one above the connection
    // share is cut down to it.
    limits.pairBytes = std::clamp(limits.pairBytes, static_cast<size_t>(4096), limits.maxConnectionBytes);
    limits.stallMs = std::max(limits.stallMs, 1);
    limits.maxConnectionsPerProcess = std::max<size_t>(limits.maxConnectionsPerProcess, 1);
    limits.maxConnections = std::max<size_t>(limits.maxConnections, 1);
    return limits;
}

// The ledger is built from the corrected limits, so limits_ must stay declared before ledger_ in
// the class: members are initialised in declaration order, whatever this list says.
MessageService::MessageService(const Limits& limits)
    : limits_(limits.Sensible()), ledger_(limits_.pairBytes, limits_.maxTotalBytes)
{
    scratch_.resize(kReadChunk);
}

MessageService::~MessageService()
{
    // Does nothing when Run has already stopped the service, since both descriptors are invalid by
    // then.
    Stop();
}

// Prepares what Run needs: the socket path and its folder, the listening socket, the signal
// descriptor and the epoll set. A false return has been logged; descriptors opened before the
// failure stay with the object until Stop.
bool MessageService::Start(const std::string& pipeName)
{
    std::string error;
    if (!wire::SocketPathForPipe(pipeName, &socketPath_, &error) ||
        !wire::PreparePrivateDir(wire::RuntimeDir(), true, &error)) {
        MS_LOG(6, "Message service cannot start: %s", error.c_str());
        return false;
    }
    struct stat existing {};
    // lstat does not follow links, so a symbolic link at this path is refused as something that is
    // not a socket, rather than judged by what it points to.
    if (::lstat(socketPath_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            MS_LOG(6, "Message service cannot start: %s exists and is not a socket", socketPath_.c_str());
            return false;
        }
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
    // The terminating zero is copied too, so the path must be shorter than sun_path.
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    // The folder already keeps others out; the socket's own mode says the same.
    const mode_t oldMask = ::umask(077);
    // The mask belongs to the whole process, so it is changed for this one call and put back right
    // after. With 077 the socket file gets no rights for group and others.
    const int bound = ::bind(listenFd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::umask(oldMask);
    if (bound != 0 || ::listen(listenFd_.Get(), SOMAXCONN) != 0) {
        MS_LOG(6, "Message service cannot start: bind or listen on %s failed, errno %d", socketPath_.c_str(), errno);
        return false;
    }
    // Device and inode identify the file that was just made. Stop compares them before it removes
    // anything, because the path alone could by then name another service's socket.
    struct stat mine {};
    if (::stat(socketPath_.c_str(), &mine) == 0) {
        socketDevice_ = mine.st_dev;
        socketInode_ = mine.st_ino;
    }

    sigset_t stopSignals;
    // Signals must be blocked to arrive through the signal descriptor; otherwise their default
    // action would end the process before Run sees them. Threads started later inherit the mask,
    // while one already running could still take the signal.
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
    // No edge-triggered flag is set, so a condition not fully dealt with is reported again in the
    // next round. Accept and ReadFrom rely on this when they stop early.
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = kListenKey;
    ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_ADD, listenFd_.Get(), &event);
    event.data.u64 = kSignalKey;
    ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_ADD, signalFd_.Get(), &event);
    MS_LOG(5, "Message service listening on %s.", socketPath_.c_str());
    return true;
}

// Returns 0 after a stop signal and 1 when the service was not started or waiting failed. In each
// round the ready descriptors come first, then the timers, then a pending check of the listening
// socket.
int MessageService::Run()
{
    if (!epollFd_.Valid()) {
        return 1;
    }
    epoll_event events[64];
    for (;;) {
        // At most 64 events are taken per round; further ready descriptors are reported by the
        // next wait. The timeout makes sure that a deadline is met even when no descriptor becomes
        // ready.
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
                // Just a complete record that names SIGUSR1 keeps the loop going. Anything else, a
                // short read included, ends the service, and a short read is logged as signal 0.
                if (got == sizeof(info) && info.ssi_signo == SIGUSR1) {
                    MS_LOG(5,
                           "Holding %zu bytes for %zu connections; %llu frames dropped, %llu lines left out; at "
                           "most %d bytes seen unread in a socket.",
                           ledger_.Total(), connections_.size(), static_cast<unsigned long long>(droppedFrames_),
                           static_cast<unsigned long long>(log_.LeftOut()), largestUnread_);
                    continue;
                }
                MS_LOG(5, "Message service stopping on signal %d.",
                       got == sizeof(info) ? static_cast<int>(info.ssi_signo) : 0);
                // The rest of this round's events must not be handled after this, because Stop
                // destroys the connections they refer to.
                Stop();
                return 0;
            }
            if (key == kListenKey) {
                Accept();
                continue;
            }
            // Events carry an id instead of a pointer, because a connection can be destroyed by an
            // earlier event of the same round. Ids count upwards, so a late event does not hit a
            // newer connection.
            const auto found = connections_.find(key);
            if (found == connections_.end()) {
                continue;  // closed earlier in this round
            }
            ServiceConnection& connection = *found->second;
            // Errors and hang-ups are also tried as writes, so that a broken socket shows while
            // output waits. If that closes the connection, the read below returns at once.
            if ((events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0 && connection.HasOutput()) {
                FlushOutput(connection);
            }
            // A hang-up or error is read like data: recv first hands over what the peer had still
            // sent and then reports the end, which is where the close is scheduled.
            if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) {
                ReadFrom(connection);
            }
            // Resuming goes first because the reading it does can schedule more closes. The
            // reference taken above must not be used after CloseScheduled, which may have
            // destroyed the connection.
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

// Finds the earliest of the log, stall, accept and greeting deadlines and turns it into a timeout
// for epoll_wait. With none pending it returns -1, which waits without end.
int MessageService::NextTimeoutMs() const
{
    Clock::time_point next = std::min(log_.NextDue(), nextStallCheck_);
    if (acceptPaused_) {
        next = std::min(next, acceptRetryAt_);
    }
    // The front is the earliest deadline, since each entry is added at the end with the same
    // timeout.
    if (!greetingDeadlines_.empty()) {
        next = std::min(next, greetingDeadlines_.front().first);
    }
    if (next == Clock::time_point::max()) {
        return -1;
    }
    // The cast cuts off fractions, so one is added to avoid waking just before the deadline: 2.7
    // ms left gives 3. A deadline missed by 5 ms gives -4, which the clamp turns into 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

void MessageService::RunTimers()
{
    if (!acceptPaused_ && greetingDeadlines_.empty() && watched_.empty() &&
        log_.NextDue() == Clock::time_point::max()) {
        nextStallCheck_ = Clock::time_point::max();
        return;  // the common case: nothing is due, and the clock need not be read
    }
    const auto now = Clock::now();
    if (acceptPaused_ && now >= acceptRetryAt_) {
        ResumeAccepting();
    }
    // An entry stays queued when its connection greets or closes early, so it is looked up when
    // due and ignored if it no longer matters.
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
        // With nothing to watch the stall timer is switched off, or it would keep waking an idle
        // service. Watch sets it again.
        nextStallCheck_ = Clock::time_point::max();
    } else if (now >= nextStallCheck_ || nextStallCheck_ == Clock::time_point::max()) {
        CheckStalls(now);
        // A few looks per period: a connection is closed at most a quarter period late.
        nextStallCheck_ = now + std::min<std::chrono::milliseconds>(std::chrono::milliseconds(limits_.stallMs / 4 + 1),
                                                                    std::chrono::milliseconds(250));
    }
    // The checks above only collect ids in released_ and closing_. They are acted on here, when no
    // loop over watched_ or the deadlines is running.
    ResumeReleased();
    CloseScheduled();
    log_.Flush(now);
}

// Looks at each watched connection for two kinds of standstill: a peer that does not read what
// waits for it, and a frame that began but did not become whole. Connections with neither output
// nor a partial frame leave the watch list.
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
        // While the service itself has stopped reading a connection, that connection cannot finish
        // its frame or ease its load, so it is not closed for either.
        const bool heldBack = ledger_.HeldFor(connection.Id()) != 0;
        if (connection.HasOutput()) {
            // Reading shows as the kernel's unread bytes falling, even while no write of ours
            // makes progress (a large frame that the peer takes slowly).
            const int unread = UnreadBytes(connection.Fd());
            // A fall from 5000 to 3000 unread bytes counts as reading. A value of -1 means unknown
            // or not yet looked at, and gives no comparison.
            if (unread >= 0 && connection.lastOutq >= 0 && unread < connection.lastOutq) {
                connection.lastProgress = now;
                ledger_.Took(connection.Id());
            }
            connection.lastOutq = unread;
            largestUnread_ = std::max(largestUnread_, unread);
            // A connection the ledger already calls slow is not reported again at each look.
            if (now - connection.lastProgress > stall && !ledger_.Slow(connection.Id())) {
                // A slow reader: nobody waits for it any more, and what it cannot take is dropped.
                log_.Line(LogReason::kSlowReader, connection.ModuleId(), 5,
                          "Module %d took nothing for %d ms with %zu bytes waiting for it: frames for it past its "
                          "share are dropped until it reads again.",
                          connection.ModuleId(), limits_.stallMs, connection.InboundCost());
                // Senders that were waiting for this connection come back in released_, and
                // RunTimers resumes them once this loop has ended.
                ledger_.Stalled(connection.Id(), &released_);
            }
            // The two figures overlap, so the larger is used and not the sum. Frames waiting for
            // it may be charged to their senders and be missing from its holding, while the
            // holding also covers buffers and subscriptions that are not inbound frames.
            const size_t load = std::max(connection.InboundCost(), ledger_.Holding(connection.Id()));
            if (!heldBack && load > limits_.maxConnectionBytes && now - connection.lastProgress > stall) {
                log_.Line(LogReason::kOverShare, connection.ModuleId(), 6,
                          "Connection of module %d closed: it holds %zu bytes, more than its share of %zu, and read "
                          "nothing for %d ms.",
                          connection.ModuleId(), load, limits_.maxConnectionBytes, limits_.stallMs);
                // This only marks the connection and leaves watched_ alone, so the iterator stays
                // valid for the erase that follows.
                ScheduleClose(connection);
                it = watched_.erase(it);
                continue;
            }
        }
        // The time runs from the start of the frame, not from its last byte, so a peer that sends
        // a byte now and then is closed too.
        if (connection.PartialFrame() && !heldBack && now - connection.frameStart > stall) {
            log_.Line(LogReason::kStalledFrame, connection.ModuleId(), 6,
                      "Connection of module %d closed: its frame was not whole %d ms after it began (%zu bytes came).",
                      connection.ModuleId(), limits_.stallMs, connection.PartialBytes());
            ScheduleClose(connection);
            it = watched_.erase(it);
            continue;
        }
        // Nothing can stall here at present. Watch puts the connection back when output waits or a
        // frame begins.
        if (!connection.HasOutput() && !connection.PartialFrame()) {
            it = watched_.erase(it);
            continue;
        }
        ++it;
    }
}

// Takes the listening socket out of the epoll set and sets a time for the next try. Clients that
// connect meanwhile wait in the kernel's queue.
void MessageService::PauseAccepting(int error)
{
    if (!acceptPaused_) {
        // Level-triggered: a listening socket left in the set would wake every round for the
        // same refused connections.
        ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_DEL, listenFd_.Get(), nullptr);
        acceptPaused_ = true;
    }
    acceptRetryAt_ = Clock::now() + kAcceptRetry;
    // This flag outlives the pause itself and is cleared when Accept finds the queue empty.
    // Retries that fail again therefore add no further lines.
    if (!acceptPauseLogged_) {
        acceptPauseLogged_ = true;
        MS_LOG(6,
               "Accepting paused: accept failed, errno %d, with %zu connections open; trying again when one closes or "
               "in a second.",
               error, connections_.size());
    }
}

// Runs when a connection has closed and when the retry time has come. If the socket cannot be put
// back into the epoll set, the pause goes on for another second.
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
    // Accept is not called from here, because Close gets here while CloseScheduled is walking
    // closing_, and Accept can add to that list through Admit. Run makes the call at the end of
    // the round.
    acceptCheckDue_ = true;
}

// Takes waiting connections until the queue is empty or accept fails for lack of resources. A
// refused one is closed by its UniqueFd when the loop goes on.
void MessageService::Accept()
{
    for (;;) {
        sysfd::UniqueFd fd(::accept4(listenFd_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.Valid()) {
            // An interrupted call or a client that gave up while queued says nothing about the
            // next one in line.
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
        // The kernel supplies these credentials, so the peer cannot choose its process or user id.
        // A failed query is treated as a refusal.
        ucred peer {};
        socklen_t length = sizeof(peer);
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
            log_.Line(LogReason::kOtherUser, 0, 6, "Connection of another user (uid %u) refused.",
                      static_cast<unsigned int>(peer.uid));
            continue;
        }
        if (!Admit(peer.pid)) {
            continue;
        }
        const uint64_t id = nextId_++;
        auto connection = std::make_unique<ServiceConnection>(id, std::move(fd), peer.pid);
        // The map stores a pointer to the connection, so this reference stays valid after the move
        // below.
        ServiceConnection& added = *connection;
        connections_.emplace(id, std::move(connection));
        processes_[peer.pid].insert(id);
        // This must come before UpdateInterest, which asks the ledger whether the connection is
        // held back.
        ledger_.Add(id);
        UpdateInterest(added);
        // Without a registration no event would arrive for it, so the entries made above are
        // undone at once. It has not been charged yet, and nobody can be waiting for it.
        if (!added.inEpoll) {
            log_.Line(LogReason::kAcceptFailed, 0, 6, "Accept failed, errno %d", errno);
            processes_[peer.pid].erase(id);
            if (processes_[peer.pid].empty()) {
                processes_.erase(peer.pid);
            }
            connections_.erase(id);  // the connection's destructor closes the socket
            ledger_.Remove(id, nullptr);
            continue;
        }
        Charge(added, kConnectionCost);
        // Adding at the end keeps the deadlines sorted, which NextTimeoutMs and RunTimers depend
        // on.
        greetingDeadlines_.emplace_back(Clock::now() + std::chrono::milliseconds(limits_.helloTimeoutMs), id);
    }
}

// Decides whether one more connection of this process may be added, and may schedule another
// process's connection for closing to make place. The limit per process is checked first, so a
// process at its own limit displaces nobody.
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
    // Closing connections are still in the map but about to go. With a limit of 100, 100 entries
    // of which one is closing still leave a place.
    if (connections_.size() - closing_.size() < limits_.maxConnections) {
        return true;
    }
    // At the total, the process with the most connections gives up its newest one when it has at
    // least two more than the newcomer's process (so that the counts only come closer, and no two
    // processes can take turns closing each other's); otherwise the newcomer is refused.
    auto most = processes_.end();
    for (auto it = processes_.begin(); it != processes_.end(); ++it) {
        if (most == processes_.end() || it->second.size() > most->second.size()) {
            most = it;
        }
    }
    // If the newcomer's process has 2 connections and the largest has 3, the newcomer is refused.
    // With 4 in the largest, one is closed and both end up with 3.
    if (most == processes_.end() || most->first == pid || most->second.size() <= own + 1) {
        log_.Line(LogReason::kConnectionLimit, 0, 6,
                  "Connection of process %d refused: %zu connections are open, the limit.", static_cast<int>(pid),
                  connections_.size());
        return false;
    }
    // Ids grow with time and the set is ordered, so walking backwards meets the newest connection
    // first. Those already closing free no further place and are skipped.
    for (auto it = most->second.rbegin(); it != most->second.rend(); ++it) {
        ServiceConnection& newest = *connections_.at(*it);
        if (!newest.Closing()) {
            log_.Line(LogReason::kConnectionLimit, 0, 6,
                      "Connection of module %d closed: %zu connections are open, the limit, and its process %d holds "
                      "the most (%zu).",
                      newest.ModuleId(), connections_.size(), static_cast<int>(most->first), most->second.size());
            ScheduleClose(newest);
            return true;
        }
    }
    return false;
}

void MessageService::Charge(ServiceConnection& connection, size_t bytes)
{
    ledger_.Charge(connection.Id(), bytes);  // a closing connection is no longer counted
}

void MessageService::Uncharge(ServiceConnection& connection, size_t bytes)
{
    ledger_.Uncharge(connection.Id(), bytes);
}

// Sums what a connection holds beyond its fixed cost and its frames, which MakeRoom can free only
// by closing it. Capacities are used instead of sizes, because capacities are what was charged.
size_t MessageService::OwnBytes(ServiceConnection& connection)
{
    return connection.Body().capacity() + connection.Backlog().capacity() +
           connection.SubscriptionCount() * kSubscriptionCost;
}

// Frees memory until the total fits again, one payment at a time, so that the largest holder is
// chosen anew after each. The number in keep belongs to a frame just queued and is passed down to
// FirstPaidBy; callers that queued none pass 0. Any connection can be closed by this, the caller's
// own included.
void MessageService::MakeRoom(uint64_t keep)
{
    while (ledger_.OverTotal()) {
        // The largest holder pays; one that holds nothing it can give now (only a frame being
        // written) is passed over for the next.
        const uint64_t payer = ledger_.LargestFirst([&](uint64_t id, size_t holding) {
            const auto found = connections_.find(id);
            if (found == connections_.end() || found->second->Closing()) {
                return false;
            }
            ServiceConnection& holder = *found->second;
            // Dropping a single frame is tried first, since it costs the holder less than losing
            // its connection.
            if (DropOldestOf(holder, keep)) {
                return true;
            }
            if (OwnBytes(holder) == 0) {
                return false;
            }
            log_.Line(LogReason::kTotal, holder.ModuleId(), 6,
                      "Connection of module %d closed: at the total of %zu bytes it holds the most, %zu bytes, in its "
                      "arriving frame, its input and its %zu subscriptions.",
                      holder.ModuleId(), ledger_.MaxTotal(), holding, holder.SubscriptionCount());
            // Its whole holding leaves the ledger here, so the total falls now although the object
            // lives until CloseScheduled.
            ScheduleClose(holder);
            return true;
        });
        if (payer == 0) {
            return;  // only frames being written are left: they leave soon by themselves
        }
    }
}

// Removes one queued frame, the oldest that this holder pays for, and returns false when there is
// none. It looks in two places because a frame can be charged to its destination or to its sender.
bool MessageService::DropOldestOf(ServiceConnection& holder, uint64_t keep)
{
    const Outgoing* oldest = nullptr;
    ServiceConnection* at = nullptr;
    uint64_t from = 0;
    // Frames waiting for it that count to it ...
    for (const auto& entry : holder.Pairs()) {
        const Outgoing* frame = holder.FirstPaidBy(entry.first, holder.Id(), keep);
        // Numbers come from one counter for the whole service, so the lower one is the older frame
        // even between different connections.
        if (frame != nullptr && (oldest == nullptr || frame->seq < oldest->seq)) {
            oldest = frame;
            at = &holder;
            from = entry.first;
        }
    }
    // ... and its own frames waiting elsewhere that count to it.
    for (const auto& entry : holder.waitingAt) {
        const auto found = connections_.find(entry.first);
        if (found == connections_.end() || found->second->Closing()) {
            continue;
        }
        const Outgoing* frame = found->second->FirstPaidBy(holder.Id(), holder.Id(), keep);
        if (frame != nullptr && (oldest == nullptr || frame->seq < oldest->seq)) {
            oldest = frame;
            at = found->second.get();
            from = holder.Id();
        }
    }
    if (oldest == nullptr) {
        return false;
    }
    // The frame is taken out by value, so oldest must not be used after this call.
    const Outgoing frame = at->RemoveQueued(from, oldest->seq);
    ++at->dropped;
    ++droppedFrames_;
    // The sender may have closed while its frame waited; the line then names module 0.
    const auto sender = connections_.find(frame.from);
    log_.Line(LogReason::kTotal, holder.ModuleId(), 6,
              "Item %d from module %d to module %d dropped: at the total of %zu bytes module %d holds the most (%zu "
              "bytes, %llu frames for it dropped).",
              frame.msgId, sender == connections_.end() ? 0 : sender->second->ModuleId(), at->ModuleId(),
              ledger_.MaxTotal(), holder.ModuleId(), ledger_.Holding(holder.Id()),
              static_cast<unsigned long long>(at->dropped));
    // This has to follow the removal, because it measures what the pair still has waiting to
    // decide whether the sender may go on.
    OnFrameGone(*at, frame);
    return true;
}

bool MessageService::Readable(const ServiceConnection& connection) const
{
    return !connection.Closing() && ledger_.HeldFor(connection.Id()) == 0;
}

// Brings the epoll registration in line with the connection's state. It must be called after a
// change to whether the connection may be read or has output; when nothing changed, it saves the
// system call.
void MessageService::UpdateInterest(ServiceConnection& connection)
{
    if (connection.Closing()) {
        return;
    }
    const uint32_t wanted =
        (Readable(connection) ? EPOLLIN | EPOLLRDHUP : 0U) | (connection.HasOutput() ? EPOLLOUT : 0U);
    if (wanted == connection.events && connection.inEpoll == (wanted != 0)) {
        return;
    }
    // epoll reports errors and hang-ups even when they were not asked for, so an empty event mask
    // would not be enough and the descriptor has to leave the set.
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
    // The recorded state follows successful calls only. Accept depends on this to notice that a
    // new connection could not be registered.
    if (::epoll_ctl(epollFd_.Get(), op, connection.Fd(), &event) == 0) {
        connection.inEpoll = true;
        connection.events = wanted;
    }
}

// Puts a connection on the list that CheckStalls goes through and starts the stall timer if it was
// off. A timer already running is left alone, so steady traffic cannot keep pushing the check
// back.
void MessageService::Watch(ServiceConnection& connection)
{
    watched_.insert(connection.Id());
    if (nextStallCheck_ == Clock::time_point::max()) {
        nextStallCheck_ =
            Clock::now() + std::min<std::chrono::milliseconds>(std::chrono::milliseconds(limits_.stallMs / 4 + 1),
                                                               std::chrono::milliseconds(250));
    }
}

// Handles input left from before a hold, then reads new bytes, and stops when the connection is
// held back or closing. Keeping that order is what keeps the frames in sequence.
void MessageService::ReadFrom(ServiceConnection& connection)
{
    if (!Readable(connection)) {
        return;
    }
    const auto now = Clock::now();
    // What was read before the service last stopped reading goes first.
    if (connection.BacklogBytes() > 0) {
        std::vector<char>& backlog = connection.Backlog();
        // Both values together show whether a new frame began. If frame A was partial and is now
        // followed by part of B, framesDone has changed and the clock restarts; if just more of A
        // came, the old start stays.
        const uint64_t done = connection.framesDone;
        const bool partial = connection.PartialFrame();
        // A hold may begin again in the middle of the backlog, so the position moves by what was
        // really used and the rest stays for the next call.
        connection.BacklogAt() +=
            Consume(connection, backlog.data() + connection.BacklogAt(), connection.BacklogBytes());
        if (connection.Closing()) {
            return;
        }
        if (connection.PartialFrame() && (!partial || connection.framesDone != done)) {
            connection.frameStart = now;
            Watch(connection);
        }
        if (connection.BacklogBytes() == 0) {
            // The capacity must be read before the swap. Swapping with an empty vector gives the
            // memory back, which clear would not do.
            Uncharge(connection, backlog.capacity());
            std::vector<char>().swap(backlog);
            connection.BacklogAt() = 0;
        }
        if (!Readable(connection)) {
            return;
        }
    }
    for (int round = 0; round < kReadsPerWake; ++round) {
        // Read whatever the total: room is made from the largest holder afterwards, so that no
        // connection waits behind another's holding.
        const ssize_t got = ::recv(connection.Fd(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
        }
        // Zero means the peer closed its end; other errors end the connection in the same way.
        // Frames completed earlier have already been handled.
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
        const uint64_t done = connection.framesDone;
        const bool partial = connection.PartialFrame();
        const size_t used = Consume(connection, scratch_.data(), count);
        if (connection.Closing()) {
            return;
        }
        if (connection.PartialFrame() && (!partial || connection.framesDone != done)) {
            // A new frame began in this read: its time to be whole starts now.
            connection.frameStart = now;
            Watch(connection);
        }
        // If a hold begins after 10000 of 65536 bytes, the other 55536 are kept here. The backlog
        // is empty at this point, since the reading loop is not reached while older bytes are
        // left.
        if (used < count) {
            // Stopped reading in the middle of what came: the rest waits, counted.
            std::vector<char>& backlog = connection.Backlog();
            const size_t before = backlog.capacity();
            backlog.insert(backlog.end(), scratch_.data() + used, scratch_.data() + count);
            Charge(connection, backlog.capacity() - before);
            MakeRoom(0);
        }
        // MakeRoom may just have chosen this connection to pay, so closing is checked here as well
        // as holding.
        if (!Readable(connection)) {
            return;
        }
        // A read that did not fill its room emptied the socket: asking again would only cost
        // a call that says so, and the next wake-up comes when more arrives.
        if (count < scratch_.size()) {
            return;
        }
    }
}

// Cuts bytes into frames and returns how many it used. Progress is kept in the connection, so a
// header or payload may be split at any point between calls. A result below size means that the
// connection was held back or is closing.
size_t MessageService::Consume(ServiceConnection& connection, const char* data, size_t size)
{
    size_t used = 0;
    for (;;) {
        // Asked again before each frame, because the one just handled may have caused a hold or a
        // close.
        if (!Readable(connection)) {
            return used;
        }
        if (!connection.HeaderKnown()) {
            if (used == size) {
                return used;
            }
            size_t& have = connection.HeadHave();
            // If 5 header bytes are here already and 3 more arrive, those 3 are stored and the
            // call ends; decoding waits until the header is whole.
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
            if (size - used >= header.payloadLength) {
                // The whole payload is here already: handled where it lies.
                connection.ResetFrame();
                ++connection.framesDone;
                Payload payload;
                // No owner is set, so Share copies these bytes if the frame has to wait. The
                // pointer is good only for the duration of Dispatch.
                payload.data = header.payloadLength > 0 ? data + used : nullptr;
                payload.length = header.payloadLength;
                used += header.payloadLength;
                Dispatch(connection, header, payload);
                continue;
            }
            connection.SetHeader(header);
        }
        const size_t length = connection.Header().payloadLength;
        std::vector<char>& body = connection.Body();
        const size_t take = std::min(length - body.size(), size - used);
        if (take > 0) {
            // The buffer grows with what has come, never ahead of it by more than it holds.
            const size_t before = body.capacity();
            if (body.size() + take > before) {
                // For a frame of 1000000 bytes, a first part of 60000 reserves 60000. Another
                // 65536 need 125536, which beats the doubled 120000. The next 65536 need 191072,
                // so the doubled 251072 is used. A long announced length alone reserves nothing.
                body.reserve(std::min(length, std::max({2 * before, body.size() + take, kLeastBodyStep})));
            }
            body.insert(body.end(), data + used, data + used + take);
            used += take;
            if (body.capacity() != before) {
                Charge(connection, body.capacity() - before);
                MakeRoom(0);
                // The arriving frame itself may have been the largest holding, in which case this
                // connection was closed and must not go on.
                if (connection.Closing()) {
                    return used;
                }
            }
        }
        if (body.size() < length) {
            return used;
        }
        const wire::FrameHeader header = connection.Header();
        // Moved out before ResetFrame, which prepares the connection for its next frame. The
        // buffer stops counting as input here; if the frame has to wait somewhere, Deliver charges
        // it anew to whoever pays.
        std::vector<char> whole = std::move(body);
        Uncharge(connection, whole.capacity());
        connection.ResetFrame();
        ++connection.framesDone;
        Payload payload;
        payload.data = whole.data();
        payload.length = header.payloadLength;
        // With an owner set, Share can take over the whole buffer, so a large frame that has to
        // wait is not copied.
        payload.owner = &whole;
        Dispatch(connection, header, payload);
    }
}

void MessageService::Dispatch(ServiceConnection& connection, const wire::FrameHeader& header, Payload& payload)
{
    if (!HandleFrame(connection, header, payload)) {
        ScheduleClose(connection);
    }
}

// Returns false when the connection must be closed. Until the greeting succeeds nothing but a
// greeting is accepted, and after it a second greeting is refused.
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
            // Repeating a subscription changes nothing and costs nothing, even for a connection
            // that is at its limit.
            if (connection.Subscriptions().count(header.msgId) != 0) {
                return true;
            }
            if (connection.Subscriptions().size() >= limits_.maxSubscriptions) {
                log_.Line(LogReason::kSubscriptions, connection.ModuleId(), 6,
                          "Connection of module %d closed: more than %zu subscriptions.", connection.ModuleId(),
                          limits_.maxSubscriptions);
                return false;
            }
            // Both directions must be kept in step: Publish looks up by message id, and
            // Unsubscribe uses the connection's own set to find the entries to remove.
            connection.Subscriptions().insert(header.msgId);
            subscribers_[header.msgId].insert(connection.Id());
            Charge(connection, kSubscriptionCost);
            MakeRoom(0);
            return !connection.Closing();
        case wire::FrameType::kUnsubscribeAll:
            Unsubscribe(connection);
            return true;
        // A second greeting and the two types that the service itself sends end in the refusal
        // below.
        case wire::FrameType::kHello:
        case wire::FrameType::kHelloAck:
        case wire::FrameType::kDeliver:
            break;
    }
    log_.Line(LogReason::kProtocol, connection.ModuleId(), 6, "Connection of module %d closed: %s.",
              connection.ModuleId(), "unexpected frame type");
    return false;
}

// Registers the connection under the module id it claims, or refuses it if that id is taken. The
// older connection wins, so a module that reconnects is refused until its previous connection has
// been closed.
bool MessageService::HandleHello(ServiceConnection& connection, const wire::FrameHeader& header)
{
    const int32_t moduleId = header.fromModuleId;
    wire::FrameHeader answer;
    answer.type = wire::FrameType::kHelloAck;
    answer.toModuleId = moduleId;
    if (modules_.count(moduleId) != 0) {
        log_.Line(LogReason::kModuleInUse, 0, 6, "Module %d refused: the module id is already connected.", moduleId);
        answer.msgId = wire::kHelloModuleInUse;
        // FlushOutput does nothing for a closing connection, so the refusal reaches the peer only
        // as far as the socket takes it in this call.
        SendControl(connection, answer);
        return false;
    }
    answer.msgId = wire::kHelloAccepted;
    SendControl(connection, answer);
    if (connection.Closing()) {
        return false;
    }
    // The id becomes reachable after the answer was sent or queued, so no delivered frame can come
    // before that answer.
    connection.Greet(moduleId);
    modules_[moduleId] = connection.Id();
    MS_LOG(5, "Module %d connected.", moduleId);
    return true;
}

// Sends a frame that is just a header and comes from the service itself. Its destination pays for
// it if it has to wait, and no limit is checked.
void MessageService::SendControl(ServiceConnection& to, const wire::FrameHeader& header)
{
    Outgoing frame;
    wire::EncodeHeader(header, frame.head);
    frame.cost = ServiceConnection::kFrameOverhead;
    frame.payer = to.Id();
    frame.seq = nextSeq_++;
    // Writing directly is allowed only when nothing waits; otherwise the bytes would land inside a
    // half-written frame or overtake older ones.
    if (!to.HasOutput()) {
        size_t left = 0;
        if (!to.SendNow(frame.head, nullptr, 0, &left)) {
            ScheduleClose(to);
            return;
        }
        if (left == 0) {
            return;
        }
        // The second argument is the number of bytes already written, from which FlushOutput has
        // to continue.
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
    // Close removes a module's entry together with its connection, so the lookup cannot fail. A
    // connection that is closing but still listed is turned away by Deliver.
    Deliver(*connections_.at(target->second), from, header, payload);
}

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

// Passes one frame to one connection: straight into the socket, into its queue, or dropped when
// limits say so. A frame that stays behind is charged, counted at its sender and watched.
// OnFrameGone undoes the charge and the count, so the two must change together.
void MessageService::Deliver(ServiceConnection& to, ServiceConnection& from, const wire::FrameHeader& header,
                             Payload& payload)
{
    if (to.Closing()) {
        return;
    }
    // Only an item that expects an answer may make its sender wait.
    const bool request = header.type == wire::FrameType::kPost && header.replyMsgId != -1;
    wire::FrameHeader out = header;
    out.type = wire::FrameType::kDeliver;
    out.toModuleId = to.ModuleId();
    out.fromModuleId = from.ModuleId();  // never what the sender wrote
    Outgoing frame;
    wire::EncodeHeader(out, frame.head);
    frame.from = from.Id();
    frame.msgId = header.msgId;
    const ServiceConnection::Pair* pair = to.PairFrom(from.Id());
    // The first frame waiting between two connections also pays for the record of that pair. A
    // payload of 1000 bytes thus costs 1000 plus the frame overhead, and the pair overhead if
    // there is no record yet.
    const size_t cost =
        ServiceConnection::kFrameOverhead + payload.length + (pair == nullptr ? ServiceConnection::kPairOverhead : 0);
    frame.cost = cost;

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
        frame.payload = payload.Share();
        frame.payer = ledger_.Payer(from.Id(), to.Id(), request);
        frame.seq = nextSeq_++;
        // What was already written is the whole frame less what is left: if 300 of header plus
        // payload remain, writing goes on 300 bytes before the end.
        to.SetInProgress(std::move(frame), wire::kHeaderSize + payload.length - left);
    } else {
        const size_t pairWaiting = (pair != nullptr ? pair->bytes : 0) + to.InProgressCostFrom(from.Id());
        // A pair with nothing waiting accepts a frame of any size, or one above the limit could
        // never pass. With a limit of 4096, a frame costing 10000 is taken when nothing waits, but
        // finds the pair full when 100 bytes do.
        const bool pairFull = pairWaiting > 0 && pairWaiting + cost > limits_.pairBytes;
        const bool overShare = to.InboundCost() >= limits_.maxConnectionBytes;
        if (pairFull || overShare) {
            // The ledger chooses between dropping the frame and stopping its sender. In the second
            // case the frame is still queued below, although the limit is passed.
            if (ledger_.WhenFull(from.Id(), to.Id(), request, pairFull, from.outboundCost, pairWaiting) ==
                HoldLedger::Verdict::kDrop) {
                ++to.dropped;
                ++droppedFrames_;
                DropLine(to, header.msgId, from.ModuleId());
                return;
            }
            // It waits for its destination; this frame is the last taken until the pair drains.
            Hold(from, to);
        }
        frame.payload = payload.Share();
        frame.payer = ledger_.Payer(from.Id(), to.Id(), request);
        frame.seq = nextSeq_++;
        to.Enqueue(std::move(frame));
    }
    // The frame has been moved away by now, so its payer is worked out again and its number is
    // taken back from the counter.
    const uint64_t payer = ledger_.Payer(from.Id(), to.Id(), request);
    const uint64_t seq = nextSeq_ - 1;
    ledger_.Charge(payer, cost);
    from.outboundCost += cost;
    ++from.waitingAt[to.Id()];
    // If this frame is all that waits, an old time of progress could make the destination look
    // stalled at once. The unread count is forgotten for the same reason.
    if (to.InboundCost() == cost) {
        // Its clock of not reading starts with the first frame that waits for it.
        to.lastProgress = Clock::now();
        to.lastOutq = -1;
    }
    Watch(to);
    UpdateInterest(to);
    // This comes last because it can drop frames and schedule either connection for closing; the
    // accounting above must be complete by then.
    MakeRoom(seq);
}

void MessageService::DropLine(const ServiceConnection& to, int32_t msgId, int32_t fromModule)
{
    log_.Line(LogReason::kDropped, to.ModuleId(), 6,
              "Item %d from module %d to module %d dropped: module %d reads too slowly (%zu bytes wait for it, %llu "
              "dropped).",
              msgId, fromModule, to.ModuleId(), to.ModuleId(), to.InboundCost(),
              static_cast<unsigned long long>(to.dropped));
}

// Stops reading from a sender until its destination has taken enough. Consume notices the hold
// before the next frame, and what was already read goes to the backlog.
void MessageService::Hold(ServiceConnection& from, const ServiceConnection& to)
{
    log_.Line(LogReason::kHeld, from.ModuleId(), 5,
              "Reading from module %d paused: module %d does not take its frames as fast as it sends them.",
              from.ModuleId(), to.ModuleId());
    ledger_.Hold(from.Id(), to.Id());
    from.heldSince = Clock::now();
    UpdateInterest(from);
}

void MessageService::ResumeReleased()
{
    while (!released_.empty()) {
        // The list is taken over before it is walked, because reading can release more senders and
        // add to released_. The outer loop then handles those in turn.
        std::vector<uint64_t> now;
        now.swap(released_);
        for (const uint64_t id : now) {
            const auto found = connections_.find(id);
            // Since it was released, a connection may have been closed or held again for another
            // destination.
            if (found == connections_.end() || !Readable(*found->second)) {
                continue;
            }
            ServiceConnection& connection = *found->second;
            // The time it was held does not count against its partial frame.
            connection.frameStart += Clock::now() - connection.heldSince;
            UpdateInterest(connection);
            // Called directly and not left to epoll, because bytes waiting in the backlog raise no
            // event.
            ReadFrom(connection);
        }
    }
}

// Writes waiting output and settles the accounts of each frame the connection reports as gone. One
// such frame is enough to tell the ledger that this peer is reading.
void MessageService::FlushOutput(ServiceConnection& connection)
{
    if (connection.Closing()) {
        return;
    }
    bool took = false;
    const auto result = connection.Flush([&](const Outgoing& frame) {
        took = true;
        OnFrameGone(connection, frame);
    });
    if (took) {
        ledger_.Took(connection.Id());
    }
    if (result == ServiceConnection::FlushResult::kBroken) {
        ScheduleClose(connection);
        return;
    }
    // Once the queue is empty, interest in writing has to go, or a writable socket would wake the
    // loop in every round.
    UpdateInterest(connection);
}

// Settles a frame that was written or dropped: its payer gets the bytes back and its sender has
// one frame fewer waiting. The frame must already be out of the queue when this runs.
void MessageService::OnFrameGone(ServiceConnection& to, const Outgoing& frame)
{
    ledger_.Uncharge(frame.payer, frame.cost);
    // The service's own control frames have no sender whose counters need correcting.
    if (frame.from == 0) {
        return;
    }
    const auto found = connections_.find(frame.from);
    if (found == connections_.end()) {
        return;
    }
    ServiceConnection& sender = *found->second;
    // The counter is unsigned, so taking off more than it holds would wrap to a huge value.
    sender.outboundCost -= std::min(frame.cost, sender.outboundCost);
    const auto waiting = sender.waitingAt.find(to.Id());
    if (waiting != sender.waitingAt.end() && --waiting->second == 0) {
        sender.waitingAt.erase(waiting);
    }
    const ServiceConnection::Pair* pair = to.PairFrom(frame.from);
    // The ledger is told what still waits between the two and answers whether the sender may be
    // read again. Its id is only noted here, because reading now could change the queues the
    // caller is working on.
    if (ledger_.Drained(frame.from, to.Id(), (pair != nullptr ? pair->bytes : 0) + to.InProgressCostFrom(frame.from))) {
        released_.push_back(frame.from);
    }
}

// Removes the connection from the list of each message it subscribed to. Lists that become empty
// are erased, so unused message ids take up no memory.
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
    // The amount comes from the size of the set, so this has to precede the clearing.
    Uncharge(connection, connection.Subscriptions().size() * kSubscriptionCost);
    connection.Subscriptions().clear();
}

// Marks a connection for closing but keeps the object, so callers holding a reference can return
// normally. A second call has no effect, which lets several failure paths report the same
// connection.
void MessageService::ScheduleClose(ServiceConnection& connection)
{
    if (connection.Closing()) {
        return;
    }
    // Its own frames that still wait elsewhere will be delivered; from now on they count to
    // their destinations, which take them or pay for them.
    for (const auto& entry : connection.waitingAt) {
        const auto destination = connections_.find(entry.first);
        // Frames it sent to itself vanish with it, and a closing destination will not take any
        // more, so neither is charged to anyone new.
        if (entry.first != connection.Id() && destination != connections_.end() && !destination->second->Closing()) {
            ledger_.Charge(entry.first, destination->second->Repay(connection.Id(), connection.Id(), entry.first));
        }
    }
    connection.waitingAt.clear();
    // Its bytes leave the total now, so that no other connection is blamed for them before the
    // round ends and it is gone; whoever waited for it is read again.
    freedSinceTrim_ += ledger_.Holding(connection.Id());
    ledger_.Remove(connection.Id(), &released_);
    connection.MarkClosing();
    closing_.push_back(connection.Id());
}

// Destroys the marked connections. It must be called where no reference to a connection is in use
// any more, as Run and RunTimers do.
void MessageService::CloseScheduled()
{
    if (closing_.empty()) {
        return;
    }
    for (const uint64_t id : closing_) {
        Close(id);
    }
    // Cleared after the loop, which is safe because Close itself marks no further connections.
    closing_.clear();
    // The allocator keeps freed memory for reuse; what a flood left behind goes back now.
    if (freedSinceTrim_ >= kTrimAfterBytes) {
        ::malloc_trim(0);
        freedSinceTrim_ = 0;
    }
}

// Undoes what Accept, HandleHello and the subscriptions set up, then destroys the connection. The
// order matters, since settling its frames and leaving the lists still need the object and its id.
void MessageService::Close(uint64_t id)
{
    const auto found = connections_.find(id);
    if (found == connections_.end()) {
        return;
    }
    ServiceConnection& connection = *found->second;
    // Its senders no longer have these frames waiting, and none of them waits for it now.
    connection.DropAll([&](const Outgoing& frame) { OnFrameGone(connection, frame); });
    Unsubscribe(connection);
    if (connection.Greeted()) {
        const auto module = modules_.find(connection.ModuleId());
        if (module != modules_.end() && module->second == id) {
            modules_.erase(module);
        }
        MS_LOG(5, "Module %d disconnected.", connection.ModuleId());
    }
    const auto process = processes_.find(connection.Pid());
    if (process != processes_.end()) {
        // Admit counts connections by these sets, so an id left behind would use up part of the
        // process's limit.
        process->second.erase(id);
        if (process->second.empty()) {
            processes_.erase(process);
        }
    }
    watched_.erase(id);
    // The descriptor has to leave the epoll set while it is still open; its owner closes it in the
    // erase below.
    if (connection.inEpoll) {
        ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_DEL, connection.Fd(), nullptr);
    }
    connections_.erase(found);
    ResumeAccepting();  // a descriptor is free again
}

// Ends the service at once: queued frames are discarded and not written. It may be called again,
// and Run returns 1 if it is called afterwards.
void MessageService::Stop()
{
    if (!listenFd_.Valid() && !epollFd_.Valid()) {
        return;
    }
    connections_.clear();
    modules_.clear();
    subscribers_.clear();
    // The socket file is looked at only when this object has a listening socket of its own.
    if (listenFd_.Valid()) {
        listenFd_.Reset();
        // Only our own socket goes; a later service may already have put its own in its place.
        struct stat now {};
        if (::lstat(socketPath_.c_str(), &now) == 0 && now.st_dev == socketDevice_ && now.st_ino == socketInode_) {
            ::unlink(socketPath_.c_str());
        }
    }
    signalFd_.Reset();
    // An invalid epoll descriptor is how Run and a repeated Stop recognise that the service has
    // ended.
    epollFd_.Reset();
    MS_LOG(5, "Message service stopped.");
}

}  // namespace msgservice
