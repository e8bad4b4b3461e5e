/*
 * Sends frames on a connection and clears its inbound frame state. SendNow tries the socket and
 * reports the bytes left over; SetInProgress keeps a frame with the count already sent, and
 * Enqueue files one under its sender, both for Flush to finish. Both add the frame's cost to
 * inboundCost_, which Flush takes off per finished frame and DropAll resets.
 */
#include "ServiceConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

namespace msgservice {

ServiceConnection::ServiceConnection(uint64_t id, sysfd::UniqueFd fd, pid_t pid)
    : id_(id), fd_(std::move(fd)), pid_(pid)
{
    const int size = kSendBuffer;
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

void ServiceConnection::ResetFrame()
{
    headHave_ = 0;
    headerKnown_ = false;
    bodyHave = 0;
    // clear() would keep the capacity; swapping with an empty vector gives the buffer up.
    std::vector<char>().swap(body_);
}

bool ServiceConnection::SendNow(const unsigned char head[wire::kHeaderSize], const char* payload, uint32_t length,
                                size_t* left)
{
    iovec parts[2];
    parts[0].iov_base = const_cast<unsigned char*>(head);
    parts[0].iov_len = wire::kHeaderSize;
    parts[1].iov_base = const_cast<char*>(payload);
    parts[1].iov_len = length;
    msghdr message {};
    message.msg_iov = parts;
    message.msg_iovlen = length > 0 ? 2 : 1;
    ssize_t sent;
    do {
        sent = ::sendmsg(fd_.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        // A full socket is no failure: nothing went out, so *left becomes the whole frame.
        sent = 0;
    }
    if (sent > 0) {
        lastProgress = Clock::now();
    }
    *left = wire::kHeaderSize + length - static_cast<size_t>(sent);
    return true;
}

void ServiceConnection::SetInProgress(Outgoing frame, size_t sent)
{
    inboundCost_ += frame.cost;
    current_ = std::move(frame);
    currentSent_ = sent;
    inProgress_ = true;
}

void ServiceConnection::Enqueue(Outgoing frame)
{
    inboundCost_ += frame.cost;
    Pair& pair = pairs_[frame.from];
    if (pair.frames.empty()) {
        // Only a sender's first waiting frame adds a turn, so turns_ lists each sender once.
        turns_.push_back(frame.from);
    }
    pair.bytes += frame.cost;
    pair.frames.push_back(std::move(frame));
}

}  // namespace msgservice
