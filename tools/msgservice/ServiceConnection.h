// The message service's side of one module connection: its socket, the frames arriving on it
// and the bytes waiting to leave.
//
// The socket is non-blocking. Outgoing frames are sent at once when nothing is queued before
// them; what the socket does not take waits in the queue. The service bounds what a connection
// may hold (Buffered: its partial inbound frame and its queue) and closes one that passes that.
//
// Thread-safety: none; the service's single event loop owns every connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "unique_fd/UniqueFd.h"
#include "wire/Frame.h"

namespace msgservice {

namespace wire = tarn_ipc::wire;

class ServiceConnection {
public:
    // A buffer emptied of more than this much room gives it back.
    static constexpr size_t kKeptRoom = 256U * 1024U;

    enum class SendResult {
        kSent,    // sent or queued
        kBroken,  // the peer is gone
    };

    ServiceConnection(uint64_t id, sysfd::UniqueFd fd);
    ServiceConnection(const ServiceConnection&) = delete;
    ServiceConnection& operator=(const ServiceConnection&) = delete;

    uint64_t Id() const { return id_; }
    int Fd() const { return fd_.Get(); }

    bool Greeted() const { return greeted_; }
    int32_t ModuleId() const { return moduleId_; }
    void Greet(int32_t moduleId)
    {
        greeted_ = true;
        moduleId_ = moduleId;
    }

    std::set<int32_t>& Subscriptions() { return subscriptions_; }
    wire::FrameBuffer& Input() { return input_; }

    SendResult Send(const wire::FrameHeader& header, const char* payload);
    // Sends what is queued; false when the peer is gone.
    bool Flush();
    bool HasQueued() const { return queuedFrom_ < queue_.size(); }
    size_t QueuedBytes() const { return queue_.size() - queuedFrom_; }
    // Bytes held for this connection: the frame that has begun to arrive and the queue.
    size_t Buffered() const { return input_.Pending() + QueuedBytes(); }
    // Gives back the room of an input buffer that a large frame left empty.
    void TrimInput();

    // What the service last counted of Buffered() in its total.
    size_t Accounted() const { return accounted_; }
    void SetAccounted(size_t bytes) const { accounted_ = bytes; }

    // Set once the service decided to close the connection at the end of its round.
    bool Closing() const { return closing_; }
    void MarkClosing() { closing_ = true; }

private:
    uint64_t id_;
    sysfd::UniqueFd fd_;
    bool greeted_ = false;
    int32_t moduleId_ = 0;
    std::set<int32_t> subscriptions_;
    wire::FrameBuffer input_;
    std::vector<char> queue_;
    size_t queuedFrom_ = 0;         // first byte of queue_ not yet sent
    mutable size_t accounted_ = 0;  // the service's bookkeeping, not the connection's state
    bool closing_ = false;
};

}  // namespace msgservice
