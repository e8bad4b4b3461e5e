#include "MessageService.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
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
// A rough cost of one subscription in the two maps that hold it.
constexpr size_t kSubscriptionCost = 96;

#define MS_LOG(level, ...) VerloPrint(3, (level), kLogDomain, kLogTag, __VA_ARGS__)

// A socket file where a service answers belongs to that service; one where nobody answers is
// left over from a service that ended without removing it.
bool SomeoneListens(const std::string& path)
{
    std::string ignored;
    return sysfd::UniqueFd(wire::ConnectUnix(path, &ignored)).Valid();
}

}  // namespace

MessageService::MessageService(const Limits& limits) : limits_(limits)
{
    limits_.helloTimeoutMs = std::max(limits_.helloTimeoutMs, 1);
    limits_.maxSubscriptions = std::max<size_t>(limits_.maxSubscriptions, 1);
    limits_.maxConnectionBytes = std::max(limits_.maxConnectionBytes, Limits::kLeastConnectionBytes);
    limits_.maxTotalBytes = std::max(limits_.maxTotalBytes, limits_.maxConnectionBytes);
}

MessageService::~MessageService()
{
    Stop();
}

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
    struct stat mine {};
    if (::stat(socketPath_.c_str(), &mine) == 0) {
        socketDevice_ = mine.st_dev;
        socketInode_ = mine.st_ino;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    signalFd_.Reset(::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC));
    epollFd_.Reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!signalFd_.Valid() || !epollFd_.Valid()) {
        MS_LOG(6, "Message service cannot start: event setup failed, errno %d", errno);
        return false;
    }
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = kListenKey;
    ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_ADD, listenFd_.Get(), &event);
    event.data.u64 = kSignalKey;
    ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_ADD, signalFd_.Get(), &event);
    MS_LOG(5, "Message service listening on %s.", socketPath_.c_str());
    return true;
}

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
                MS_LOG(5, "Message service stopping on signal %d.",
                       got == sizeof(info) ? static_cast<int>(info.ssi_signo) : 0);
                Stop();
                return 0;
            }
            if (key == kListenKey) {
                Accept();
                continue;
            }
            const auto found = connections_.find(key);
            if (found == connections_.end()) {
                continue;  // closed earlier in this round
            }
            ServiceConnection& connection = *found->second;
            if ((events[i].events & EPOLLOUT) != 0 && !connection.Closing()) {
                if (!connection.Flush()) {
                    ScheduleClose(connection);
                } else {
                    if (!connection.HasQueued()) {
                        WatchOutput(connection, false);
                    }
                    Account(connection);
                }
            }
            if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) {
                ReadFrom(connection);
            }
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

int MessageService::NextTimeoutMs() const
{
    bool any = false;
    Clock::time_point next = Clock::time_point::max();
    if (acceptPaused_) {
        next = acceptRetryAt_;
        any = true;
    }
    if (!greetingDeadlines_.empty()) {
        next = std::min(next, greetingDeadlines_.front().first);
        any = true;
    }
    if (!any) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

void MessageService::RunTimers()
{
    if (!acceptPaused_ && greetingDeadlines_.empty()) {
        return;  // the common case: nothing is due, and the clock need not be read
    }
    const auto now = Clock::now();
    if (acceptPaused_ && now >= acceptRetryAt_) {
        ResumeAccepting();
    }
    while (!greetingDeadlines_.empty() && greetingDeadlines_.front().first <= now) {
        const uint64_t id = greetingDeadlines_.front().second;
        greetingDeadlines_.pop_front();
        const auto found = connections_.find(id);
        if (found != connections_.end() && !found->second->Greeted() && !found->second->Closing()) {
            MS_LOG(6, "Connection %llu closed: no greeting within %d ms.", static_cast<unsigned long long>(id),
                   limits_.helloTimeoutMs);
            ScheduleClose(*found->second);
        }
    }
    CloseScheduled();
}

void MessageService::PauseAccepting(int error)
{
    if (!acceptPaused_) {
        // Level-triggered: a listening socket left in the set would wake every round for the
        // same refused connections.
        ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_DEL, listenFd_.Get(), nullptr);
        acceptPaused_ = true;
    }
    acceptRetryAt_ = Clock::now() + kAcceptRetry;
    if (!acceptPauseLogged_) {
        acceptPauseLogged_ = true;
        MS_LOG(6,
               "Accepting paused: accept failed, errno %d, with %zu connections open; trying again when one closes or "
               "in a second.",
               error, connections_.size());
    }
}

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
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
            MS_LOG(6, "Connection of another user (uid %u) refused.", static_cast<unsigned int>(peer.uid));
            continue;
        }
        const uint64_t id = nextId_++;
        auto connection = std::make_unique<ServiceConnection>(id, std::move(fd));
        epoll_event event {};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = id;
        if (::epoll_ctl(epollFd_.Get(), EPOLL_CTL_ADD, connection->Fd(), &event) != 0) {
            MS_LOG(6, "Accept failed, errno %d", errno);
            continue;  // the connection's destructor closes the socket
        }
        connections_.emplace(id, std::move(connection));
        greetingDeadlines_.emplace_back(Clock::now() + std::chrono::milliseconds(limits_.helloTimeoutMs), id);
    }
}

void MessageService::ReadFrom(ServiceConnection& connection)
{
    if (connection.Closing()) {
        return;
    }
    for (int round = 0; round < kReadsPerWake; ++round) {
        size_t room = 0;
        char* space = connection.Input().Space(kReadChunk, &room);
        const ssize_t got = ::recv(connection.Fd(), space, room, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
        }
        if (got <= 0) {
            if (connection.Input().Pending() > 0) {
                MS_LOG(6, "Module %d left in the middle of a frame, %zu bytes dropped.", connection.ModuleId(),
                       connection.Input().Pending());
            }
            ScheduleClose(connection);
            return;
        }
        connection.Input().Commit(static_cast<size_t>(got));
        // A read that did not fill its room emptied the socket: asking again would only cost
        // a call that says so, and the next wake-up comes when more arrives.
        const bool drained = static_cast<size_t>(got) < room;
        for (;;) {
            wire::FrameHeader header;
            const char* payload = nullptr;
            wire::DecodeStatus why = wire::DecodeStatus::kOk;
            const auto result = connection.Input().Next(&header, &payload, &why);
            if (result == wire::FrameBuffer::Result::kNeedMore) {
                break;
            }
            if (result == wire::FrameBuffer::Result::kBad) {
                MS_LOG(6, "Connection of module %d closed: %s.", connection.ModuleId(), wire::DecodeStatusText(why));
                ScheduleClose(connection);
                return;
            }
            if (!HandleFrame(connection, header, payload) || connection.Closing()) {
                ScheduleClose(connection);
                return;
            }
        }
        connection.TrimInput();
        if (!Account(connection)) {
            return;
        }
        if (drained) {
            return;
        }
    }
}

bool MessageService::HandleFrame(ServiceConnection& connection, const wire::FrameHeader& header, const char* payload)
{
    if (!connection.Greeted()) {
        if (header.type != wire::FrameType::kHello) {
            MS_LOG(6, "Connection of module %d closed: %s.", connection.ModuleId(), "frame before greeting");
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
            if (connection.Subscriptions().size() >= limits_.maxSubscriptions &&
                connection.Subscriptions().count(header.msgId) == 0) {
                MS_LOG(6, "Connection of module %d closed: more than %zu subscriptions.", connection.ModuleId(),
                       limits_.maxSubscriptions);
                return false;
            }
            connection.Subscriptions().insert(header.msgId);
            subscribers_[header.msgId].insert(connection.Id());
            return true;
        case wire::FrameType::kUnsubscribeAll:
            Unsubscribe(connection);
            return true;
        case wire::FrameType::kHello:
        case wire::FrameType::kHelloAck:
        case wire::FrameType::kDeliver:
            break;
    }
    MS_LOG(6, "Connection of module %d closed: %s.", connection.ModuleId(), "unexpected frame type");
    return false;
}

bool MessageService::HandleHello(ServiceConnection& connection, const wire::FrameHeader& header)
{
    const int32_t moduleId = header.fromModuleId;
    wire::FrameHeader answer;
    answer.type = wire::FrameType::kHelloAck;
    answer.toModuleId = moduleId;
    if (modules_.count(moduleId) != 0) {
        MS_LOG(6, "Module %d refused: the module id is already connected.", moduleId);
        answer.msgId = wire::kHelloModuleInUse;
        connection.Send(answer, nullptr);
        return false;
    }
    answer.msgId = wire::kHelloAccepted;
    if (connection.Send(answer, nullptr) == ServiceConnection::SendResult::kBroken) {
        return false;
    }
    connection.Greet(moduleId);
    modules_[moduleId] = connection.Id();
    MS_LOG(5, "Module %d connected.", moduleId);
    return true;
}

void MessageService::Route(ServiceConnection& from, const wire::FrameHeader& header, const char* payload)
{
    const auto target = modules_.find(header.toModuleId);
    if (target == modules_.end()) {
        MS_LOG(6, "Item %d from module %d dropped: module %d is not connected.", header.msgId, from.ModuleId(),
               header.toModuleId);
        return;
    }
    Deliver(*connections_.at(target->second), from, header, payload);
}

void MessageService::Publish(ServiceConnection& from, const wire::FrameHeader& header, const char* payload)
{
    const auto found = subscribers_.find(header.msgId);
    if (found == subscribers_.end() || found->second.empty()) {
        MS_LOG(3, "Publication %d from module %d has no subscriber.", header.msgId, from.ModuleId());
        return;
    }
    // Connections only close at the end of a round, so the set cannot change under the loop.
    for (const uint64_t id : found->second) {
        Deliver(*connections_.at(id), from, header, payload);
    }
}

void MessageService::Deliver(ServiceConnection& to, const ServiceConnection& from, const wire::FrameHeader& header,
                             const char* payload)
{
    if (to.Closing()) {
        return;
    }
    wire::FrameHeader out = header;
    out.type = wire::FrameType::kDeliver;
    out.toModuleId = to.ModuleId();
    out.fromModuleId = from.ModuleId();  // never what the sender wrote
    const bool wasQueued = to.HasQueued();
    switch (to.Send(out, payload)) {
        case ServiceConnection::SendResult::kSent:
            if (!wasQueued && to.HasQueued()) {
                WatchOutput(to, true);
            }
            if (to.HasQueued()) {
                // The sender's frame has left its input by now; counted there still, it would be
                // counted twice.
                Recount(from);
                Account(to);  // a module that does not read is the one that pays for its queue
            }
            return;
        case ServiceConnection::SendResult::kBroken:
            ScheduleClose(to);
            return;
    }
}

void MessageService::WatchOutput(ServiceConnection& connection, bool on)
{
    epoll_event event {};
    event.events = EPOLLIN | EPOLLRDHUP | (on ? EPOLLOUT : 0U);
    event.data.u64 = connection.Id();
    ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_MOD, connection.Fd(), &event);
}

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
    connection.Subscriptions().clear();
}

size_t MessageService::Recount(const ServiceConnection& connection)
{
    if (connection.Closing()) {
        return 0;  // no longer counted: see ScheduleClose
    }
    const size_t now = connection.Buffered();
    bufferedTotal_ = bufferedTotal_ - connection.Accounted() + now;
    connection.SetAccounted(now);
    return now;
}

bool MessageService::Account(ServiceConnection& connection)
{
    if (connection.Closing()) {
        return false;
    }
    const size_t before = connection.Accounted();
    const size_t now = Recount(connection);
    if (now <= before) {
        return true;  // a connection that gives bytes back never passes a cap by it
    }
    if (now > limits_.maxConnectionBytes) {
        MS_LOG(6, "Connection of module %d closed: it holds %zu bytes, more than its share of %zu.",
               connection.ModuleId(), now, limits_.maxConnectionBytes);
        ScheduleClose(connection);
        return false;
    }
    if (bufferedTotal_ > limits_.maxTotalBytes) {
        MS_LOG(6, "Connection of module %d closed: all connections hold %zu bytes, more than %zu.",
               connection.ModuleId(), bufferedTotal_, limits_.maxTotalBytes);
        ScheduleClose(connection);
        return false;
    }
    return true;
}

void MessageService::ScheduleClose(ServiceConnection& connection)
{
    if (connection.Closing()) {
        return;
    }
    // Its bytes leave the total now, so that no other connection is blamed for them before the
    // round ends and it is gone.
    bufferedTotal_ -= connection.Accounted();
    freedSinceTrim_ += connection.Accounted();
    connection.SetAccounted(0);
    connection.MarkClosing();
    closing_.push_back(connection.Id());
}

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

void MessageService::Close(uint64_t id)
{
    const auto found = connections_.find(id);
    if (found == connections_.end()) {
        return;
    }
    ServiceConnection& connection = *found->second;
    bufferedTotal_ -= connection.Accounted();
    freedSinceTrim_ +=
        connection.Accounted() + connection.Input().Capacity() + connection.Subscriptions().size() * kSubscriptionCost;
    connection.SetAccounted(0);
    Unsubscribe(connection);
    if (connection.Greeted()) {
        const auto module = modules_.find(connection.ModuleId());
        if (module != modules_.end() && module->second == id) {
            modules_.erase(module);
        }
        MS_LOG(5, "Module %d disconnected.", connection.ModuleId());
    }
    ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_DEL, connection.Fd(), nullptr);
    connections_.erase(found);
    ResumeAccepting();  // a descriptor is free again
}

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
