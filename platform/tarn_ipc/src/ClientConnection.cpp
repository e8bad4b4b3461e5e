#include "ClientConnection.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "wire/RuntimePath.h"
#include "wire/SocketIo.h"

namespace tarn_ipc {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
// A service that accepts the connection but never answers the greeting is as good as absent.
constexpr int kHelloTimeoutMs = 5000;

}  // namespace

std::unique_ptr<ClientConnection> ClientConnection::Connect(int moduleId, const std::string& pipeName)
{
    std::string path;
    std::string error;
    if (!wire::SocketPathForPipe(pipeName, &path, &error)) {
        return nullptr;
    }
    // Only a folder that no other user can touch can hold a socket we trust.
    if (!wire::PreparePrivateDir(wire::RuntimeDir(), false, &error)) {
        return nullptr;
    }
    const int fd = wire::ConnectUnix(path, &error);
    if (fd < 0) {
        return nullptr;
    }
    std::unique_ptr<ClientConnection> connection(new ClientConnection(fd, moduleId));
    if (!connection->SendControl(wire::FrameType::kHello, 0) || !connection->AwaitHelloAck(&error)) {
        return nullptr;  // the destructor closes the socket
    }
    if (!connection->StartWorkers()) {
        return nullptr;
    }
    return connection;
}

ClientConnection::ClientConnection(int fd, int moduleId) : fd_(fd), moduleId_(moduleId) {}

ClientConnection::~ClientConnection()
{
    Close();
}

bool ClientConnection::AwaitHelloAck(std::string* error)
{
    std::lock_guard<std::mutex> lock(readMutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelloTimeoutMs);
    for (;;) {
        wire::FrameHeader header;
        const char* payload = nullptr;
        wire::DecodeStatus why = wire::DecodeStatus::kOk;
        const auto result = readBuffer_.Next(&header, &payload, &why);
        if (result == wire::FrameBuffer::Result::kBad) {
            *error = wire::DecodeStatusText(why);
            return false;
        }
        if (result == wire::FrameBuffer::Result::kFrame) {
            if (header.type != wire::FrameType::kHelloAck) {
                *error = "unexpected frame before greeting answer";
                return false;
            }
            if (header.msgId != wire::kHelloAccepted) {
                *error = "module id refused";
                return false;
            }
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            *error = "no answer to greeting";
            return false;
        }
        pollfd waiting {fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            *error = "no answer to greeting";
            return false;
        }
        size_t room = 0;
        char* space = readBuffer_.Space(kReadChunk, &room);
        const ssize_t got = ::recv(fd_, space, room, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            *error = "service closed the connection";
            return false;
        }
        readBuffer_.Commit(static_cast<size_t>(got));
    }
}

bool ClientConnection::StartWorkers()
{
    // Idle workers wait in one epoll set for the socket or the wake-up counter. Both are
    // edge-triggered and the kernel wakes one waiter per event, so a message wakes one worker
    // and a worker busy in its handler costs the others nothing.
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epollFd_ < 0 || wakeFd_ < 0) {
        return false;
    }
    for (const int fd : {fd_, wakeFd_}) {
        epoll_event event {};
        event.events = EPOLLIN | EPOLLET;
        event.data.fd = fd;
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(closeMutex_);
    for (int i = 0; i < kWorkerCount; ++i) {
        workers_.emplace_back([this] { WorkerLoop(); });
    }
    return true;
}

void ClientConnection::WakeOne()
{
    const uint64_t one = 1;
    // A full counter already holds a wake-up; nothing is lost when the write is refused.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof(one));
}

void ClientConnection::WaitIdle()
{
    epoll_event events[2];
    if (::epoll_wait(epollFd_, events, 2, -1) > 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof(count));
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
        if (result == wire::FrameBuffer::Result::kBad) {
            readClosed_ = true;
            connected_ = false;
            continue;
        }
        size_t room = 0;
        char* space = readBuffer_.Space(kReadChunk, &room);
        const ssize_t got = ::recv(fd_, space, room, MSG_DONTWAIT);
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
        readClosed_ = true;
        connected_ = false;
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

bool ClientConnection::SendControl(wire::FrameType type, int32_t msgId)
{
    wire::FrameHeader header;
    header.type = type;
    header.fromModuleId = moduleId_;
    header.msgId = msgId;
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!wire::SendFrame(fd_, header, nullptr)) {
        connected_ = false;
        return false;
    }
    return true;
}

int ClientConnection::Register(int32_t msgId, CordaneIPCMessageHandler handler)
{
    if (handler == nullptr) {
        return kTarnIpcBadArgument;
    }
    {
        std::unique_lock<std::shared_mutex> lock(handlersMutex_);
        handlers_[msgId] = handler;
    }
    if (!connected_ || !SendControl(wire::FrameType::kSubscribe, msgId)) {
        return kTarnIpcDisconnected;
    }
    return kTarnIpcOk;
}

int ClientConnection::UnregisterAll()
{
    {
        std::unique_lock<std::shared_mutex> lock(handlersMutex_);
        handlers_.clear();
    }
    if (!connected_ || !SendControl(wire::FrameType::kUnsubscribeAll, 0)) {
        return kTarnIpcDisconnected;
    }
    return kTarnIpcOk;
}

int ClientConnection::Send(wire::FrameType type, const CordaneIPCMessageItem& item)
{
    if (item.msgLen < 0 || item.msgLen > kTarnIpcMaxPayload || (item.msgLen > 0 && item.msgData == nullptr)) {
        return kTarnIpcBadArgument;
    }
    if (!connected_) {
        return kTarnIpcDisconnected;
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
    if (!wire::SendFrame(fd_, header, item.msgLen > 0 ? item.msgData : nullptr)) {
        connected_ = false;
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
    connected_ = false;
    {
        std::lock_guard<std::mutex> readLock(readMutex_);
        readClosed_ = true;
    }
    // Every worker that leaves wakes the next, so one wake-up ends them all.
    if (wakeFd_ >= 0) {
        WakeOne();
    }
    for (auto& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    for (int* fd : {&epollFd_, &wakeFd_, &fd_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    return kTarnIpcOk;
}

}  // namespace tarn_ipc
