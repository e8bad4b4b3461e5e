/*
 * Keeps a connection's two byte streams consistent: the arriving frame's buffer, and the frames
 * leaving for the peer. An outgoing frame is tried on the socket first; an unfinished rest becomes
 * the frame in progress, and later frames queue by sender until Flush takes them in turn. The
 * queues, turn order, cost sums and payer counts describe the same frames, so each change here
 * updates them together.
 */
#include "ServiceConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
    // clear() would keep the capacity, and capacity is what the body costs; the swap gives it
    // back.
    std::vector<char>().swap(body_);
}

// Call only while HasOutput() is false, or these bytes land inside another frame. With a payload
// of 100 and the header plus 40 bytes taken, `left` is 60, and the frame must go to SetInProgress
// before anything else is sent.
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
        // A full socket is no failure: nothing went out, so `left` becomes the whole frame.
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
    // Only a queue that was empty gains a turn, so a sender stands in turns_ once however many
    // frames it has waiting.
    if (pair.frames.empty()) {
        turns_.push_back(frame.from);
    }
    pair.bytes += frame.cost;
    if (frame.payer == frame.from && frame.from != 0) {
        ++pair.senderPaid;
    }
    pair.frames.push_back(std::move(frame));
}

const Outgoing* ServiceConnection::FirstPaidBy(uint64_t from, uint64_t payer, uint64_t except) const
{
    const auto found = pairs_.find(from);
    if (found == pairs_.end()) {
        return nullptr;
    }
    const Pair& pair = found->second;
    // Most pairs hold frames of one payer only: the count says whether to look at all.
    const size_t paid = payer == from ? pair.senderPaid : pair.frames.size() - pair.senderPaid;
    // With 5 frames of which 3 are sender-paid, another payer gets 2 and the scan runs; those 2
    // may still belong to different payers, so it can end in null.
    if (paid == 0) {
        return nullptr;
    }
    for (const Outgoing& frame : pair.frames) {
        if (frame.payer == payer && frame.seq != except) {
            return &frame;
        }
    }
    return nullptr;
}

// When nothing matches, the result is an empty Outgoing with cost 0.
Outgoing ServiceConnection::RemoveQueued(uint64_t from, uint64_t seq)
{
    Outgoing taken;
    const auto found = pairs_.find(from);
    if (found == pairs_.end()) {
        return taken;
    }
    Pair& pair = found->second;
    const auto at =
        std::find_if(pair.frames.begin(), pair.frames.end(), [seq](const Outgoing& frame) { return frame.seq == seq; });
    if (at == pair.frames.end()) {
        return taken;
    }
    taken = std::move(*at);
    pair.frames.erase(at);
    pair.bytes -= taken.cost;
    inboundCost_ -= taken.cost;
    if (taken.payer == from && from != 0) {
        --pair.senderPaid;
    }
    // An empty pair must give up its turn too, since Flush takes the front frame of the pair whose
    // turn it is without checking.
    if (pair.frames.empty()) {
        pairs_.erase(found);
        turns_.erase(std::remove(turns_.begin(), turns_.end(), from), turns_.end());
    }
    return taken;
}

size_t ServiceConnection::Repay(uint64_t from, uint64_t payer, uint64_t newPayer)
{
    size_t moved = 0;
    // The frame being written has already left the pair and its senderPaid count, so only its
    // payer changes. If it costs 300 and two matching queued frames cost 200 each, the result is
    // 700.
    if (inProgress_ && current_.from == from && current_.payer == payer) {
        current_.payer = newPayer;
        moved += current_.cost;
    }
    const auto found = pairs_.find(from);
    if (found == pairs_.end()) {
        return moved;
    }
    for (Outgoing& frame : found->second.frames) {
        if (frame.payer == payer) {
            if (payer == from) {
                --found->second.senderPaid;
            }
            frame.payer = newPayer;
            moved += frame.cost;
        }
    }
    return moved;
}

}  // namespace msgservice
