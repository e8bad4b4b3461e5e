// The frame protocol between an IPC client and the message service, shared by both ends.
//
// Every frame is a 32-byte header followed by its payload. Header fields, each 4 bytes,
// little-endian: magic "TIPC", frame type, toModuleId, fromModuleId, msgId, replyMsgId,
// syncMsgId, payload length. A payload is at most kMaxPayload bytes; a header that claims more,
// or carries a wrong magic or an unknown type, ends the connection, so that no peer can make the
// other side allocate without bound.
//
// Conversation: the client opens with Hello (fromModuleId: its module id); the service answers
// HelloAck (msgId: kHelloAccepted or kHelloModuleInUse). Then the client sends Post, Publish,
// Subscribe (msgId) and UnsubscribeAll; the service sends Deliver, its fromModuleId stamped from
// the sending connection.
//
// Thread-safety: plain functions and a buffer object owned by one reader at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn_ipc::wire {

enum class FrameType : uint32_t {
    kHello = 1,
    kHelloAck = 2,
    kPost = 3,
    kPublish = 4,
    kSubscribe = 5,
    kUnsubscribeAll = 6,
    kDeliver = 7,
};

constexpr uint32_t kMagic = 0x43504954U;  // "TIPC" in little-endian byte order
constexpr size_t kHeaderSize = 32;
constexpr uint32_t kMaxPayload = 1024U * 1024U;

constexpr int32_t kHelloAccepted = 0;
constexpr int32_t kHelloModuleInUse = 1;

struct FrameHeader {
    FrameType type = FrameType::kHello;
    int32_t toModuleId = 0;
    int32_t fromModuleId = 0;
    int32_t msgId = 0;
    int32_t replyMsgId = 0;
    int32_t syncMsgId = 0;
    uint32_t payloadLength = 0;
};

enum class DecodeStatus {
    kOk,
    kBadMagic,
    kBadType,
    kTooLarge,
};

void EncodeHeader(const FrameHeader& header, unsigned char out[kHeaderSize]);
DecodeStatus DecodeHeader(const unsigned char in[kHeaderSize], FrameHeader* header);
const char* DecodeStatusText(DecodeStatus status);

// Reassembles frames from the bytes of a stream socket. Bytes go in through Space/Commit;
// Next hands out one whole frame at a time, its payload pointing into the buffer until the
// next call of Space or Next.
class FrameBuffer {
public:
    enum class Result {
        kFrame,     // a whole frame is ready
        kNeedMore,  // its bytes have not all arrived yet
        kBad,       // the header is malformed; the stream cannot be trusted any more
    };

    // Room for at least `atLeast` more bytes; returns where to put them.
    char* Space(size_t atLeast, size_t* available);
    void Commit(size_t count);

    Result Next(FrameHeader* header, const char** payload, DecodeStatus* why);

    // Bytes still to come of the frame whose header is here; 0 before a whole header (or with a
    // header that Next will refuse).
    size_t Missing() const;

    // Bytes of a frame that has begun but not ended (a peer that leaves mid-frame).
    size_t Pending() const { return end_ - start_; }
    // Bytes the buffer holds room for, used or not.
    size_t Capacity() const { return bytes_.size(); }

private:
    std::vector<char> bytes_;
    size_t start_ = 0;
    size_t end_ = 0;
};

}  // namespace tarn_ipc::wire
