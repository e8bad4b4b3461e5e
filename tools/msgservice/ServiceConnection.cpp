#include "ServiceConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

namespace msgservice {

ServiceConnection::ServiceConnection(uint64_t id, sysfd::UniqueFd fd) : id_(id), fd_(std::move(fd)) {}

ServiceConnection::SendResult ServiceConnection::Send(const wire::FrameHeader& header, const char* payload)
{
    unsigned char head[wire::kHeaderSize];
    wire::EncodeHeader(header, head);
    const size_t payloadLength = payload != nullptr ? header.payloadLength : 0;
    size_t skipHead = 0;
    size_t skipPayload = 0;
    if (!HasQueued()) {
        // Nothing ahead of this frame: hand it to the socket without copying it first.
        iovec parts[2];
        parts[0].iov_base = head;
        parts[0].iov_len = wire::kHeaderSize;
        parts[1].iov_base = const_cast<char*>(payload);
        parts[1].iov_len = payloadLength;
        msghdr message {};
        message.msg_iov = parts;
        message.msg_iovlen = payloadLength > 0 ? 2 : 1;
        ssize_t sent;
        do {
            sent = ::sendmsg(fd_.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return SendResult::kBroken;
            }
            sent = 0;
        }
        const auto done = static_cast<size_t>(sent);
        if (done == wire::kHeaderSize + payloadLength) {
            return SendResult::kSent;
        }
        skipHead = done < wire::kHeaderSize ? done : wire::kHeaderSize;
        skipPayload = done - skipHead;
    }
    if (queuedFrom_ > 0 && queuedFrom_ == queue_.size()) {
        queue_.clear();
        queuedFrom_ = 0;
    }
    queue_.insert(queue_.end(), head + skipHead, head + wire::kHeaderSize);
    if (payloadLength > skipPayload) {
        queue_.insert(queue_.end(), payload + skipPayload, payload + payloadLength);
    }
    return SendResult::kSent;
}

bool ServiceConnection::Flush()
{
    while (HasQueued()) {
        const ssize_t sent =
            ::send(fd_.Get(), queue_.data() + queuedFrom_, queue_.size() - queuedFrom_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        queuedFrom_ += static_cast<size_t>(sent);
        // Drop what has left once it is the larger part, so a queue that never quite empties
        // does not keep every byte it ever held.
        if (HasQueued() && queuedFrom_ > queue_.size() / 2) {
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queuedFrom_));
            queuedFrom_ = 0;
        }
    }
    queue_.clear();
    queuedFrom_ = 0;
    if (queue_.capacity() > kKeptRoom) {
        std::vector<char>().swap(queue_);
    }
    return true;
}

void ServiceConnection::TrimInput()
{
    if (input_.Pending() == 0 && input_.Capacity() > kKeptRoom) {
        input_ = wire::FrameBuffer();
    }
}

}  // namespace msgservice
