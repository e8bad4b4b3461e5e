// The message service's side of one module connection: its socket, the frame arriving on it and
// the frames waiting to leave, kept per sender.
//
// Inbound: whole frames are handed on from the service's shared read buffer; only a frame that
// has begun and not ended is kept here, its header in place and its payload in a buffer that
// grows with the bytes that have arrived (never with the length the header announces). Bytes
// read but not yet handled when the service stopped reading from the connection wait in the
// backlog.
//
// Outbound: frames wait per sending connection (a pair), and the pairs take turns: one whole
// frame of each in order, so that a flood from one sender waits behind, not in front of, the
// next sender's frame. The socket's own send buffer is kept small (kSendBuffer), so that few
// bytes wait in the kernel where no turn can be taken.
//
// Thread-safety: none; the service's single event loop owns every connection.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "unique_fd/UniqueFd.h"
#include "wire/Frame.h"

namespace msgservice {

namespace wire = tarn_ipc::wire;

// A frame on its way to one connection: its header as that connection gets it and a payload
// that several connections may share.
struct Outgoing {
    unsigned char head[wire::kHeaderSize] = {};
    std::shared_ptr<const std::vector<char>> payload;
    size_t cost = 0;     // what the service counts for it
    uint64_t from = 0;   // the sending connection; 0 for the service's own frames
    uint64_t payer = 0;  // the connection it counts to while it waits
    uint64_t seq = 0;    // the order frames were taken in, service-wide
    int32_t msgId = 0;
};

class ServiceConnection {
public:
    using Clock = std::chrono::steady_clock;
    // What the kernel may hold unread for the connection (it doubles the value and counts its
    // own bookkeeping in it); a few KiB, so that a request waits behind little.
    static constexpr int kSendBuffer = 4096;
    // The room an Outgoing takes beside its payload, counted with it.
    static constexpr size_t kFrameOverhead = sizeof(Outgoing) + 64;
    // The room of one sender's queue (its pair) beside its frames.
    static constexpr size_t kPairOverhead = 640;

    enum class FlushResult {
        kDone,     // nothing left to send
        kBlocked,  // the socket takes no more now
        kBroken,   // the peer is gone
    };

    struct Pair {
        std::deque<Outgoing> frames;
        size_t bytes = 0;       // the cost of its frames
        size_t senderPaid = 0;  // how many of them count to their sender
    };

    ServiceConnection(uint64_t id, sysfd::UniqueFd fd, pid_t pid);
    ServiceConnection(const ServiceConnection&) = delete;
    ServiceConnection& operator=(const ServiceConnection&) = delete;

    uint64_t Id() const { return id_; }
    int Fd() const { return fd_.Get(); }
    pid_t Pid() const { return pid_; }

    bool Greeted() const { return greeted_; }
    int32_t ModuleId() const { return moduleId_; }
    void Greet(int32_t moduleId)
    {
        greeted_ = true;
        moduleId_ = moduleId;
    }

    std::set<int32_t>& Subscriptions() { return subscriptions_; }
    size_t SubscriptionCount() const { return subscriptions_.size(); }

    // ---- inbound ----
    unsigned char* Head() { return head_; }
    size_t& HeadHave() { return headHave_; }
    bool HeaderKnown() const { return headerKnown_; }
    const wire::FrameHeader& Header() const { return header_; }
    void SetHeader(const wire::FrameHeader& header)
    {
        header_ = header;
        headerKnown_ = true;
    }
    // The payload that has arrived so far; its capacity is what it costs.
    std::vector<char>& Body() { return body_; }
    // Forgets the frame in progress; its body's room goes back.
    void ResetFrame();
    bool PartialFrame() const { return headHave_ > 0 || headerKnown_; }
    size_t PartialBytes() const { return headHave_ + body_.size(); }
    std::vector<char>& Backlog() { return backlog_; }
    size_t& BacklogAt() { return backlogAt_; }
    size_t BacklogBytes() const { return backlog_.size() - backlogAt_; }
    Clock::time_point frameStart {};  // when the partial frame's first byte came (moved on by holds)
    uint64_t framesDone = 0;          // whole frames taken from it

    // ---- outbound ----
    // Sends a frame at once when nothing waits before it; what the socket does not take stays
    // as the frame in progress. False when the peer is gone.
    bool SendNow(const unsigned char head[wire::kHeaderSize], const char* payload, uint32_t length, size_t* left);
    bool HasOutput() const { return inProgress_ || !turns_.empty(); }
    void Enqueue(Outgoing frame);
    // Makes a frame that SendNow left unfinished the one in progress.
    void SetInProgress(Outgoing frame, size_t sent);
    // Sends in turn what waits; `onSent` reports each finished frame.
    template <typename OnSent>
    FlushResult Flush(OnSent&& onSent);
    std::map<uint64_t, Pair>& Pairs() { return pairs_; }
    const Pair* PairFrom(uint64_t from) const
    {
        const auto found = pairs_.find(from);
        return found == pairs_.end() ? nullptr : &found->second;
    }
    // The cost of the frame in progress when it came from `from`.
    size_t InProgressCostFrom(uint64_t from) const { return inProgress_ && current_.from == from ? current_.cost : 0; }
    // The first waiting frame of the pair from `from` that counts to `payer`, other than the one
    // numbered `except`; null when there is none. The frame being written is never among them.
    const Outgoing* FirstPaidBy(uint64_t from, uint64_t payer, uint64_t except) const;
    // Takes the waiting frame numbered `seq` of the pair from `from` out of its queue.
    Outgoing RemoveQueued(uint64_t from, uint64_t seq);
    // Makes the frames from `from` that count to `payer` count to `newPayer`; their cost.
    size_t Repay(uint64_t from, uint64_t payer, uint64_t newPayer);
    size_t InboundCost() const { return inboundCost_; }  // frames waiting for it, all senders
    // Drops every waiting frame; `dropped` reports each.
    template <typename OnDropped>
    void DropAll(OnDropped&& dropped);

    // ---- the service's bookkeeping ----
    size_t outboundCost = 0;  // its own frames waiting at any destination
    // Destinations with frames of its own waiting (or being written), and how many.
    std::map<uint64_t, size_t> waitingAt;
    Clock::time_point heldSince {};  // when the service last stopped reading it
    uint32_t events = 0;             // what its descriptor is registered for in epoll (0: not at all)
    bool inEpoll = false;
    Clock::time_point lastProgress {};  // when it was last seen reading what it was sent
    int lastOutq = -1;                  // the kernel's unread bytes at the last look
    uint64_t dropped = 0;               // frames for it that were dropped

    bool Closing() const { return closing_; }
    void MarkClosing() { closing_ = true; }

private:
    uint64_t id_;
    sysfd::UniqueFd fd_;
    pid_t pid_;
    bool greeted_ = false;
    int32_t moduleId_ = 0;
    std::set<int32_t> subscriptions_;

    unsigned char head_[wire::kHeaderSize] = {};
    size_t headHave_ = 0;
    bool headerKnown_ = false;
    wire::FrameHeader header_;
    std::vector<char> body_;
    std::vector<char> backlog_;
    size_t backlogAt_ = 0;

    bool inProgress_ = false;
    Outgoing current_;
    size_t currentSent_ = 0;  // of header and payload together
    std::map<uint64_t, Pair> pairs_;
    std::deque<uint64_t> turns_;  // senders with frames waiting, in turn order
    size_t inboundCost_ = 0;
    bool closing_ = false;
};

template <typename OnSent>
ServiceConnection::FlushResult ServiceConnection::Flush(OnSent&& onSent)
{
    for (;;) {
        if (!inProgress_) {
            if (turns_.empty()) {
                return FlushResult::kDone;
            }
            const uint64_t from = turns_.front();
            turns_.pop_front();
            Pair& pair = pairs_[from];
            current_ = std::move(pair.frames.front());
            pair.frames.pop_front();
            pair.bytes -= current_.cost;
            if (current_.payer == from && from != 0) {
                --pair.senderPaid;
            }
            if (!pair.frames.empty()) {
                turns_.push_back(from);
            } else {
                pairs_.erase(from);
            }
            inProgress_ = true;
            currentSent_ = 0;
        }
        const size_t length = current_.payload ? current_.payload->size() : 0;
        iovec parts[2];
        int count = 0;
        if (currentSent_ < wire::kHeaderSize) {
            parts[count].iov_base = current_.head + currentSent_;
            parts[count].iov_len = wire::kHeaderSize - currentSent_;
            ++count;
        }
        const size_t payloadSent = currentSent_ > wire::kHeaderSize ? currentSent_ - wire::kHeaderSize : 0;
        if (length > payloadSent) {
            parts[count].iov_base = const_cast<char*>(current_.payload->data()) + payloadSent;
            parts[count].iov_len = length - payloadSent;
            ++count;
        }
        msghdr message {};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t sent = ::sendmsg(fd_.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK ? FlushResult::kBlocked : FlushResult::kBroken;
        }
        lastProgress = Clock::now();
        currentSent_ += static_cast<size_t>(sent);
        if (currentSent_ < wire::kHeaderSize + length) {
            continue;  // the next call says whether the socket is full
        }
        inProgress_ = false;
        inboundCost_ -= current_.cost;
        const Outgoing done = std::move(current_);
        current_ = Outgoing();
        onSent(done);
    }
}

template <typename OnDropped>
void ServiceConnection::DropAll(OnDropped&& dropped)
{
    if (inProgress_) {
        const Outgoing done = std::move(current_);
        current_ = Outgoing();
        inProgress_ = false;
        dropped(done);
    }
    std::map<uint64_t, Pair> pairs;
    pairs.swap(pairs_);
    turns_.clear();
    inboundCost_ = 0;
    for (auto& [from, pair] : pairs) {
        for (const Outgoing& frame : pair.frames) {
            dropped(frame);
        }
    }
}

}  // namespace msgservice
