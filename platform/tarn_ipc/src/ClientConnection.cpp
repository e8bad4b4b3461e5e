#include "ClientConnection.h"

#include <poll.h>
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

// One received item with its own copy of the payload, alive while its handler runs.
struct Delivery {
    CordaneIPCMessageItem item {};
    std::unique_ptr<char[]> payload;
};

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
    connection->StartWorkers();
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

void ClientConnection::StartWorkers()
{
    std::lock_guard<std::mutex> lock(closeMutex_);
    for (int i = 0; i < kWorkerCount; ++i) {
        workers_.emplace_back([this] { WorkerLoop(); });
    }
}

void ClientConnection::WorkerLoop()
{
    for (;;) {
        Delivery delivery;
        {
            std::lock_guard<std::mutex> lock(readMutex_);
            bool ready = false;
            while (!ready) {
                if (readClosed_) {
                    return;
                }
                wire::FrameHeader header;
                const char* payload = nullptr;
                const auto result = readBuffer_.Next(&header, &payload, nullptr);
                if (result == wire::FrameBuffer::Result::kFrame) {
                    if (header.type != wire::FrameType::kDeliver) {
                        continue;  // nothing else is meant for a client once it is greeted
                    }
                    CordaneIPCMessageItem& item = delivery.item;
                    InitCordaneIPCMessageItem(&item);
                    item.toModuleId = header.toModuleId;
                    item.fromModuleId = header.fromModuleId;
                    item.msgId = header.msgId;
                    item.replyMsgId = header.replyMsgId;
                    item.syncMsgId = header.syncMsgId;
                    item.msgLen = static_cast<int32_t>(header.payloadLength);
                    if (header.payloadLength > 0) {
                        delivery.payload.reset(new (std::nothrow) char[header.payloadLength]);
                        if (!delivery.payload) {
                            continue;  // no memory for it: the item is lost, the stream is not
                        }
                        std::memcpy(delivery.payload.get(), payload, header.payloadLength);
                        item.msgData = delivery.payload.get();
                    }
                    ready = true;
                    break;
                }
                if (result == wire::FrameBuffer::Result::kBad) {
                    readClosed_ = true;
                    connected_ = false;
                    return;
                }
                size_t room = 0;
                char* space = readBuffer_.Space(kReadChunk, &room);
                const ssize_t got = ::recv(fd_, space, room, 0);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    readClosed_ = true;
                    connected_ = false;
                    return;
                }
                readBuffer_.Commit(static_cast<size_t>(got));
            }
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
    // Wakes the worker that waits in recv; the others see readClosed_ and leave.
    ::shutdown(fd_, SHUT_RDWR);
    for (auto& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    ::close(fd_);
    fd_ = -1;
    return kTarnIpcOk;
}

}  // namespace tarn_ipc
