#include "ClientConnection.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "verlo/VerloPrint.h"
#include "wire/RuntimePath.h"
#include "wire/SocketIo.h"

namespace tarn_ipc {
namespace {

constexpr unsigned int kLogDomain = 0xd00f002;
constexpr const char* kLogTag = "TarnIpc";
// Bytes read at a frame's start: a small frame arrives whole in one call, and no more than
// this is taken from the socket ahead of the frames the handlers are busy with.
constexpr size_t kReadAhead = 512;
// How long UnregisterAll waits for a send that the service holds back before it leaves the
// unsubscription to the next send (or to the connection's end).
constexpr auto kUnregisterPatience = std::chrono::milliseconds(300);
// A service that accepts the connection but never answers the greeting is as good as absent.
constexpr int kHelloTimeoutMs = 5000;

#define IPC_LOG(level, ...) VerloPrint(3, (level), kLogDomain, kLogTag, __VA_ARGS__)

void Poke(int eventFd)
{
    const uint64_t one = 1;
    // A full counter already holds a wake-up; nothing is lost when the write is refused.
    [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof(one));
}

void Drain(int eventFd)
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(eventFd, &count, sizeof(count));
}

}  // namespace

std::unique_ptr<ClientConnection> ClientConnection::Create(int moduleId, const std::string& pipeName)
{
    std::string path;
    std::string error;
    if (!wire::SocketPathForPipe(pipeName, &path, &error)) {
        IPC_LOG(6, "IPC client of module %d not created: %s", moduleId, error.c_str());
        return nullptr;
    }
    std::unique_ptr<ClientConnection> client(new ClientConnection(moduleId, wire::RuntimeDir(), path));
    if (!client->StartThreads()) {
        IPC_LOG(6, "IPC client of module %d not created: no threads or descriptors for it, errno %d", moduleId, errno);
        return nullptr;  // the destructor stops what did start
    }
    // The first attempt runs here, so that a caller who finds the service running can post at
    // once; later attempts belong to the connector.
    std::string reason;
    const Failure failure = client->ConnectOnce(&reason);
    client->NoteState(failure, reason);
    if (failure != Failure::kNone) {
        client->NoteFailure(failure, reason);
    }
    const bool connected = failure == Failure::kNone;
    try {
        client->connector_ = std::thread([raw = client.get(), connected] { raw->ConnectorLoop(connected); });
    } catch (...) {
        IPC_LOG(6, "IPC client of module %d not created: no thread for its connector", moduleId);
        return nullptr;
    }
    return client;
}

ClientConnection::ClientConnection(int moduleId, std::string runDir, std::string socketPath)
    : moduleId_(moduleId), runDir_(std::move(runDir)), socketPath_(std::move(socketPath))
{
}

ClientConnection::~ClientConnection()
{
    Close();
}

bool ClientConnection::StartThreads()
{
    // Idle workers wait in one epoll set for the socket or the wake-up counter. Both are
    // edge-triggered and the kernel wakes one waiter per event, so a message wakes one worker
    // and a worker busy in its handler costs the others nothing.
    epollFd_.Reset(::epoll_create1(EPOLL_CLOEXEC));
    wakeFd_.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    connectorFd_.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!epollFd_.Valid() || !wakeFd_.Valid() || !connectorFd_.Valid()) {
        return false;
    }
    epoll_event event {};
    event.events = EPOLLIN | EPOLLET;
    event.data.fd = wakeFd_.Get();
    if (::epoll_ctl(epollFd_.Get(), EPOLL_CTL_ADD, wakeFd_.Get(), &event) != 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(closeMutex_);
    try {
        for (int i = 0; i < kWorkerCount; ++i) {
            workers_.emplace_back([this] { WorkerLoop(); });
        }
    } catch (...) {
        return false;
    }
    return true;
}

ClientConnection::Failure ClientConnection::ConnectOnce(std::string* reason)
{
    struct stat folder {};
    if (::lstat(runDir_.c_str(), &folder) != 0 && errno == ENOENT) {
        *reason = "runtime folder " + runDir_ + " does not exist";
        return Failure::kAbsent;
    }
    std::string error;
    // Only a folder that no other user can touch can hold a socket we trust.
    if (!wire::PreparePrivateDir(runDir_, false, &error)) {
        *reason = error;
        return Failure::kFolder;
    }
    sysfd::UniqueFd fd(wire::ConnectUnixNoWait(socketPath_, &error));
    if (!fd.Valid()) {
        *reason = error;
        return Failure::kAbsent;
    }
    wire::FrameBuffer buffer;
    Failure failure = Failure::kNone;
    if (!SendControlLocked(fd.Get(), wire::FrameType::kHello, 0)) {
        *reason = "the service closed the connection before the greeting";
        failure = Failure::kAbsent;
    } else {
        failure = AwaitHelloAck(fd.Get(), &buffer, reason);
    }
    if (failure != Failure::kNone) {
        return failure;
    }
    size_t registrations = 0;
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        registrations = registeredOrder_.size();
    }
    if (!Install(std::move(fd), std::move(buffer))) {
        *reason = "the service closed the connection while it was registering";
        return Failure::kAbsent;
    }
    if (!everConnected_) {
        IPC_LOG(5, "IPC client of module %d connected to the message service at %s.", moduleId_, socketPath_.c_str());
    } else {
        IPC_LOG(5, "IPC client of module %d reconnected to the message service at %s; %zu registrations sent again.",
                moduleId_, socketPath_.c_str(), registrations);
    }
    everConnected_ = true;
    loggedFailure_ = Failure::kNone;
    loggedReason_.clear();
    return Failure::kNone;
}

ClientConnection::Failure ClientConnection::AwaitHelloAck(int fd, wire::FrameBuffer* buffer, std::string* reason)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelloTimeoutMs);
    for (;;) {
        wire::FrameHeader header;
        const char* payload = nullptr;
        wire::DecodeStatus why = wire::DecodeStatus::kOk;
        const auto result = buffer->Next(&header, &payload, &why);
        if (result == wire::FrameBuffer::Result::kBad) {
            *reason = std::string("protocol error: ") + wire::DecodeStatusText(why);
            return Failure::kProtocol;
        }
        if (result == wire::FrameBuffer::Result::kFrame) {
            if (header.type != wire::FrameType::kHelloAck) {
                *reason = "protocol error: unexpected frame before the greeting's answer";
                return Failure::kProtocol;
            }
            if (header.msgId == wire::kHelloModuleInUse) {
                *reason = "module id " + std::to_string(moduleId_) + " is taken by another connection";
                return Failure::kModuleTaken;
            }
            if (header.msgId != wire::kHelloAccepted) {
                *reason = "protocol error: greeting answered with code " + std::to_string(header.msgId);
                return Failure::kProtocol;
            }
            return Failure::kNone;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            *reason = "the service did not answer the greeting";
            return Failure::kAbsent;
        }
        pollfd waiting[2] = {{fd, POLLIN, 0}, {connectorFd_.Get(), POLLIN, 0}};
        const int ready = ::poll(waiting, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (stopping_) {
            return Failure::kStopped;
        }
        if ((waiting[1].revents & POLLIN) != 0) {
            Drain(connectorFd_.Get());
        }
        if (ready <= 0 || (waiting[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        size_t room = 0;
        char* space = buffer->Space(kReadAhead, &room);
        const ssize_t got = ::recv(fd, space, std::min(room, kReadAhead), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (got <= 0) {
            *reason = "the service closed the connection before answering the greeting";
            return Failure::kAbsent;
        }
        buffer->Commit(static_cast<size_t>(got));
    }
}

bool ClientConnection::Install(sysfd::UniqueFd fd, wire::FrameBuffer buffer)
{
    {
        std::lock_guard<std::mutex> readLock(readMutex_);
        std::lock_guard<std::mutex> sendLock(sendMutex_);
        if (unsubscribeOwed_.exchange(false)) {
            registeredOrder_.clear();  // a fresh connection has nothing to take back
        }
        // Sent before the socket is shared, so that a registration made meanwhile waits for the
        // lock and follows these in order.
        for (const int32_t msgId : registeredOrder_) {
            if (!SendControlLocked(fd.Get(), wire::FrameType::kSubscribe, msgId)) {
                return false;
            }
        }
        epoll_event event {};
        event.events = EPOLLIN | EPOLLET;
        event.data.fd = fd.Get();
        if (::epoll_ctl(epollFd_.Get(), EPOLL_CTL_ADD, fd.Get(), &event) != 0) {
            return false;
        }
        fd_ = std::move(fd);
        {
            std::lock_guard<std::mutex> liveLock(liveMutex_);
            liveFd_ = fd_.Get();
        }
        readBuffer_ = std::move(buffer);  // may already hold items sent right after the answer
        readEnded_ = false;
        socketMayHoldMore_ = true;
        lost_ = false;
    }
    WakeOne();
    return true;
}

void ClientConnection::Teardown()
{
    std::lock_guard<std::mutex> readLock(readMutex_);
    std::lock_guard<std::mutex> sendLock(sendMutex_);
    if (fd_.Valid()) {
        ::epoll_ctl(epollFd_.Get(), EPOLL_CTL_DEL, fd_.Get(), nullptr);
        ForgetLiveFd();
        fd_.Reset();
    }
    readBuffer_ = wire::FrameBuffer();
    readEnded_ = false;
    lost_ = false;
}

void ClientConnection::NoteLost()
{
    lost_ = true;
    Poke(connectorFd_.Get());
}

void ClientConnection::NoteFailure(Failure failure, const std::string& reason)
{
    // The service being absent is one state whatever the error says (a missing or a stale
    // socket); a refusal is worth a new line whenever its reason changes.
    if (failure == loggedFailure_ && (failure == Failure::kAbsent || reason == loggedReason_)) {
        return;
    }
    loggedFailure_ = failure;
    loggedReason_ = reason;
    if (failure == Failure::kAbsent) {
        IPC_LOG(6, "IPC client of module %d: the message service is not reachable (%s); connecting in the background.",
                moduleId_, reason.c_str());
    } else {
        IPC_LOG(6, "IPC client of module %d: connection refused: %s; retrying in the background.", moduleId_,
                reason.c_str());
    }
}

void ClientConnection::NoteState(Failure failure, const std::string& reason)
{
    int state = kTarnIpcConnected;
    switch (failure) {
        case Failure::kNone:
            break;
        case Failure::kAbsent:
        case Failure::kStopped:
            state = kTarnIpcServiceAbsent;
            break;
        case Failure::kModuleTaken:
            state = kTarnIpcModuleIdTaken;
            break;
        case Failure::kFolder:
        case Failure::kProtocol:
            state = kTarnIpcRefused;
            break;
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    state_ = state;
    stateReason_ = failure == Failure::kNone ? std::string() : reason;
}

int ClientConnection::State(std::string* reason) const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (reason != nullptr) {
        *reason = stateReason_;
    }
    return state_;
}

bool ClientConnection::PauseConnector(int timeoutMs)
{
    if (stopping_) {
        return false;
    }
    pollfd waiting {connectorFd_.Get(), POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) > 0) {
        Drain(connectorFd_.Get());
    }
    return !stopping_;
}

void ClientConnection::ConnectorLoop(bool connected)
{
    int delayMs = kFirstRetryMs;
    for (;;) {
        if (connected) {
            while (!lost_) {
                if (!PauseConnector(-1)) {
                    return;
                }
            }
            Teardown();
            IPC_LOG(6, "IPC client of module %d lost the message service at %s; reconnecting in the background.",
                    moduleId_, socketPath_.c_str());
            NoteState(Failure::kAbsent, "lost the message service at " + socketPath_);
            // The loss line stands for the absence that follows it.
            loggedFailure_ = Failure::kAbsent;
            loggedReason_.clear();
            connected = false;
            delayMs = kFirstRetryMs;
            if (!PauseConnector(delayMs)) {
                return;
            }
        }
        std::string reason;
        const Failure failure = ConnectOnce(&reason);
        if (failure == Failure::kStopped) {
            return;
        }
        NoteState(failure, reason);
        if (failure == Failure::kNone) {
            connected = true;
            continue;
        }
        NoteFailure(failure, reason);
        if (!PauseConnector(delayMs)) {
            return;
        }
        delayMs = std::min(delayMs * 2, kLastRetryMs);
    }
}

void ClientConnection::WakeOne()
{
    Poke(wakeFd_.Get());
}

void ClientConnection::WaitIdle()
{
    epoll_event events[2];
    if (::epoll_wait(epollFd_.Get(), events, 2, -1) > 0) {
        Drain(wakeFd_.Get());
    }
}

bool ClientConnection::NextDelivery(Delivery* delivery)
{
    std::unique_lock<std::mutex> lock(readMutex_);
    for (;;) {
        if (readClosed_) {
            lock.unlock();
            WakeOne();  // passes the end on to the next idle worker
            return false;
        }
        if (!fd_.Valid()) {
            // The connector wakes one worker when a connection stands again. The socket it
            // installs joins this very wait, so what wakes us may be that socket's edge.
            lock.unlock();
            WaitIdle();
            lock.lock();
            socketMayHoldMore_ = true;
            continue;
        }
        wire::FrameHeader header;
        const char* payload = nullptr;
        const auto result = readBuffer_.Next(&header, &payload, nullptr);
        if (result == wire::FrameBuffer::Result::kFrame) {
            if (header.type != wire::FrameType::kDeliver) {
                continue;  // nothing else is meant for a client once it is greeted
            }
            CordaneIPCMessageItem& item = delivery->item;
            InitCordaneIPCMessageItem(&item);
            item.toModuleId = header.toModuleId;
            item.fromModuleId = header.fromModuleId;
            item.msgId = header.msgId;
            item.replyMsgId = header.replyMsgId;
            item.syncMsgId = header.syncMsgId;
            item.msgLen = static_cast<int32_t>(header.payloadLength);
            if (header.payloadLength > 0) {
                delivery->payload.reset(new (std::nothrow) char[header.payloadLength]);
                if (!delivery->payload) {
                    continue;  // no memory for it: the item is lost, the stream is not
                }
                std::memcpy(delivery->payload.get(), payload, header.payloadLength);
                item.msgData = delivery->payload.get();
            }
            // Bytes already here, or a socket that may hold more than the last read took, will
            // raise no new event: another worker must be told to look.
            const bool more = readBuffer_.Pending() > 0 || socketMayHoldMore_;
            lock.unlock();
            if (more) {
                WakeOne();
            }
            return true;
        }
        if (result == wire::FrameBuffer::Result::kBad && !readEnded_) {
            readEnded_ = true;
            ::shutdown(fd_.Get(), SHUT_RDWR);  // senders fail from now on, not into a dead stream
            NoteLost();
        }
        if (readEnded_) {
            // Broken: the connector takes the socket away; until then there is nothing to read.
            lock.unlock();
            WaitIdle();
            lock.lock();
            socketMayHoldMore_ = true;
            continue;
        }
        // No further than the frame that has begun, or a small slice at a frame's start: what
        // waits behind it stays with the service, where the next sender's frame can take its turn.
        const size_t want = readBuffer_.Missing();
        size_t room = 0;
        char* space = readBuffer_.Space(want > 0 ? want : kReadAhead, &room);
        room = std::min(room, want > 0 ? want : kReadAhead);
        const ssize_t got = ::recv(fd_.Get(), space, room, MSG_DONTWAIT);
        if (got > 0) {
            readBuffer_.Commit(static_cast<size_t>(got));
            socketMayHoldMore_ = static_cast<size_t>(got) == room;
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Emptied: any byte that arrives from now on raises an event for the waiters.
            socketMayHoldMore_ = false;
            lock.unlock();
            WaitIdle();
            lock.lock();
            // One wake-up may have carried both a hand-over and the socket's edge; until a
            // read finds it empty again, the socket counts as holding more, so that whoever
            // takes a frame from the buffer first passes the look on.
            socketMayHoldMore_ = true;
            continue;
        }
        // The service closed the connection or it broke.
        readEnded_ = true;
        ::shutdown(fd_.Get(), SHUT_RDWR);
        NoteLost();
    }
}

void ClientConnection::WorkerLoop()
{
    for (;;) {
        Delivery delivery;
        if (!NextDelivery(&delivery)) {
            return;
        }
        CordaneIPCMessageHandler handler = nullptr;
        {
            std::shared_lock<std::shared_mutex> lock(handlersMutex_);
            const auto found = handlers_.find(delivery.item.msgId);
            if (found != handlers_.end()) {
                handler = found->second;
            }
        }
        if (handler != nullptr) {
            try {
                handler(&delivery.item);
            } catch (...) {
                // A handler's failure is its own; the pool must keep serving the others.
            }
        }
    }
}

bool ClientConnection::SendControlLocked(int fd, wire::FrameType type, int32_t msgId)
{
    wire::FrameHeader header;
    header.type = type;
    header.fromModuleId = moduleId_;
    header.msgId = msgId;
    return wire::SendFrame(fd, header, nullptr);
}

int ClientConnection::Register(int32_t msgId, CordaneIPCMessageHandler handler)
{
    if (handler == nullptr) {
        return kTarnIpcBadArgument;
    }
    std::lock_guard<std::mutex> lock(sendMutex_);
    PayUnsubscribeLocked();
    bool fresh = false;
    {
        std::unique_lock<std::shared_mutex> handlersLock(handlersMutex_);
        fresh = handlers_.find(msgId) == handlers_.end();
        handlers_[msgId] = handler;
    }
    if (fresh) {
        registeredOrder_.push_back(msgId);
    }
    // Without a connection the registration waits for the next one, which sends them all.
    if (fd_.Valid() && !SendControlLocked(fd_.Get(), wire::FrameType::kSubscribe, msgId)) {
        ::shutdown(fd_.Get(), SHUT_RDWR);
        NoteLost();
    }
    return kTarnIpcOk;
}

int ClientConnection::UnregisterAll()
{
    // Asked again and again rather than waited for with a deadline: a plain mutex, so that the
    // thread checker sees every lock it takes.
    std::unique_lock<std::mutex> lock(sendMutex_, std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + kUnregisterPatience;
    while (!lock.try_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!lock.owns_lock()) {
        // A send that the service holds back has the socket. No handler runs from now on; the
        // unsubscription goes ahead of the next frame, or the connection's end makes it.
        {
            std::unique_lock<std::shared_mutex> handlersLock(handlersMutex_);
            handlers_.clear();
        }
        unsubscribeOwed_ = true;
        return kTarnIpcOk;
    }
    unsubscribeOwed_ = false;
    {
        std::unique_lock<std::shared_mutex> handlersLock(handlersMutex_);
        handlers_.clear();
    }
    registeredOrder_.clear();
    if (fd_.Valid() && !SendControlLocked(fd_.Get(), wire::FrameType::kUnsubscribeAll, 0)) {
        ::shutdown(fd_.Get(), SHUT_RDWR);
        NoteLost();
    }
    return kTarnIpcOk;
}

void ClientConnection::PayUnsubscribeLocked()
{
    if (!unsubscribeOwed_.exchange(false)) {
        return;
    }
    registeredOrder_.clear();
    if (fd_.Valid() && !SendControlLocked(fd_.Get(), wire::FrameType::kUnsubscribeAll, 0)) {
        ::shutdown(fd_.Get(), SHUT_RDWR);
        NoteLost();
    }
}

void ClientConnection::ForgetLiveFd()
{
    std::lock_guard<std::mutex> liveLock(liveMutex_);
    liveFd_ = -1;
}

int ClientConnection::Send(wire::FrameType type, const CordaneIPCMessageItem& item)
{
    if (item.msgLen < 0 || item.msgLen > kTarnIpcMaxPayload || (item.msgLen > 0 && item.msgData == nullptr)) {
        return kTarnIpcBadArgument;
    }
    wire::FrameHeader header;
    header.type = type;
    header.toModuleId = item.toModuleId;
    header.fromModuleId = item.fromModuleId;  // the service overwrites it with ours
    header.msgId = item.msgId;
    header.replyMsgId = item.replyMsgId;
    header.syncMsgId = item.syncMsgId;
    header.payloadLength = static_cast<uint32_t>(item.msgLen);
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!fd_.Valid()) {
        return kTarnIpcDisconnected;
    }
    PayUnsubscribeLocked();
    if (!wire::SendFrame(fd_.Get(), header, item.msgLen > 0 ? item.msgData : nullptr)) {
        ::shutdown(fd_.Get(), SHUT_RDWR);
        NoteLost();
        return kTarnIpcDisconnected;
    }
    return kTarnIpcOk;
}

bool ClientConnection::OnWorkerThread() const
{
    const auto self = std::this_thread::get_id();
    return std::any_of(workers_.begin(), workers_.end(), [self](const std::thread& t) { return t.get_id() == self; });
}

int ClientConnection::Close()
{
    std::lock_guard<std::mutex> lock(closeMutex_);
    if (closed_) {
        return kTarnIpcOk;
    }
    if (OnWorkerThread()) {
        return kTarnIpcWrongThread;
    }
    closed_ = true;
    stopping_ = true;
    if (connectorFd_.Valid()) {
        Poke(connectorFd_.Get());
    }
    {
        // A send that the service holds back would keep its worker (and the connector, which
        // needs the send lock to take the socket away) from ever returning: the socket's end
        // ends that send now.
        std::lock_guard<std::mutex> liveLock(liveMutex_);
        if (liveFd_ >= 0) {
            ::shutdown(liveFd_, SHUT_RDWR);
        }
    }
    if (connector_.joinable()) {
        connector_.join();
    }
    {
        std::lock_guard<std::mutex> readLock(readMutex_);
        readClosed_ = true;
    }
    // Every worker that leaves wakes the next, so one wake-up ends them all.
    if (wakeFd_.Valid()) {
        WakeOne();
    }
    for (auto& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    {
        std::lock_guard<std::mutex> readLock(readMutex_);
        std::lock_guard<std::mutex> sendLock(sendMutex_);
        ForgetLiveFd();
        fd_.Reset();
    }
    epollFd_.Reset();
    wakeFd_.Reset();
    connectorFd_.Reset();
    return kTarnIpcOk;
}

}  // namespace tarn_ipc
