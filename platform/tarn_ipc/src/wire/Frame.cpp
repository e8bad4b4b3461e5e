/*
 * Converts frame headers to and from their 32 wire bytes and cuts a byte stream into whole frames.
 * A reader asks Space for room, stores bytes there, reports their number through Commit, then
 * calls Next until it yields no frame. The unread bytes lie between start_ and end_, with start_
 * <= end_ <= bytes_.size().
 */
#include "wire/Frame.h"

#include <cstring>

namespace tarn_ipc::wire {
namespace {

// Shifting fixes the byte order whatever the host's own is: 258 (0x102) becomes 02 01 00 00.
void Put32(uint32_t value, unsigned char* out)
{
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xffU);
    }
}

uint32_t Get32(const unsigned char* in)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // Widened before the shift, since a byte of 0x80 or more promoted to a signed int would
        // not fit once shifted by 24.
        value |= static_cast<uint32_t>(in[i]) << (8 * i);
    }
    return value;
}

bool KnownType(uint32_t type)
{
    // The range test relies on the enum values being contiguous; a type added past either end
    // needs its bound moved here.
    return type >= static_cast<uint32_t>(FrameType::kHello) && type <= static_cast<uint32_t>(FrameType::kDeliver);
}

}  // namespace

void EncodeHeader(const FrameHeader& header, unsigned char out[kHeaderSize])
{
    Put32(kMagic, out);
    Put32(static_cast<uint32_t>(header.type), out + 4);
    Put32(static_cast<uint32_t>(header.toModuleId), out + 8);
    Put32(static_cast<uint32_t>(header.fromModuleId), out + 12);
    Put32(static_cast<uint32_t>(header.msgId), out + 16);
    Put32(static_cast<uint32_t>(header.replyMsgId), out + 20);
    Put32(static_cast<uint32_t>(header.syncMsgId), out + 24);
    Put32(header.payloadLength, out + 28);
}

DecodeStatus DecodeHeader(const unsigned char in[kHeaderSize], FrameHeader* header)
{
    if (Get32(in) != kMagic) {
        return DecodeStatus::kBadMagic;
    }
    const uint32_t type = Get32(in + 4);
    if (!KnownType(type)) {
        return DecodeStatus::kBadType;
    }
    const uint32_t length = Get32(in + 28);
    if (length > kMaxPayload) {
        return DecodeStatus::kTooLarge;
    }
    // Filled only after every check has passed, so a refused header leaves the caller's struct
    // untouched.
    header->type = static_cast<FrameType>(type);
    header->toModuleId = static_cast<int32_t>(Get32(in + 8));
    header->fromModuleId = static_cast<int32_t>(Get32(in + 12));
    header->msgId = static_cast<int32_t>(Get32(in + 16));
    header->replyMsgId = static_cast<int32_t>(Get32(in + 20));
    header->syncMsgId = static_cast<int32_t>(Get32(in + 24));
    header->payloadLength = length;
    return DecodeStatus::kOk;
}

const char* DecodeStatusText(DecodeStatus status)
{
    switch (status) {
        case DecodeStatus::kOk:
            return "ok";
        case DecodeStatus::kBadMagic:
            return "bad magic";
        case DecodeStatus::kBadType:
            return "unknown frame type";
        case DecodeStatus::kTooLarge:
            return "payload too large";
    }
    return "unknown";
}

char* FrameBuffer::Space(size_t atLeast, size_t* available)
{
    // Move what is left of a partly read frame to the front before growing, so the buffer
    // stays about one frame in size.
    if (start_ > 0) {
        if (end_ > start_) {
            std::memmove(bytes_.data(), bytes_.data() + start_, end_ - start_);
        }
        end_ -= start_;
        start_ = 0;
    }
    // With 128 bytes of storage, start_ 40 and end_ 100, the move leaves 60 bytes in front and 68
    // free, so a request for 64 needs no growth.
    if (bytes_.size() - end_ < atLeast) {
        bytes_.resize(end_ + atLeast);
    }
    *available = bytes_.size() - end_;
    return bytes_.data() + end_;
}

void FrameBuffer::Commit(size_t count)
{
    // Unchecked: count must not exceed the room the last Space call reported.
    end_ += count;
}

size_t FrameBuffer::Missing() const
{
    const size_t have = end_ - start_;
    if (have < kHeaderSize) {
        return 0;
    }
    const uint32_t length = Get32(reinterpret_cast<const unsigned char*>(bytes_.data() + start_ + 28));
    if (length > kMaxPayload) {
        return 0;
    }
    const size_t whole = kHeaderSize + length;
    // With 50 bytes here of a frame with a 100-byte payload, 132 - 50 = 82 are missing. Zero also
    // comes back when the frame is already whole.
    return whole > have ? whole - have : 0;
}

FrameBuffer::Result FrameBuffer::Next(FrameHeader* header, const char** payload, DecodeStatus* why)
{
    const size_t have = end_ - start_;
    if (have < kHeaderSize) {
        return Result::kNeedMore;
    }
    const auto* head = reinterpret_cast<const unsigned char*>(bytes_.data() + start_);
    const DecodeStatus status = DecodeHeader(head, header);
    if (why != nullptr) {
        *why = status;
    }
    if (status != DecodeStatus::kOk) {
        // Nothing is consumed, so another call meets the same bad header again.
        return Result::kBad;
    }
    // The header is already decoded into the caller's struct here, but start_ stays put, so the
    // next call decodes it afresh.
    if (have - kHeaderSize < header->payloadLength) {
        return Result::kNeedMore;
    }
    *payload = bytes_.data() + start_ + kHeaderSize;
    start_ += kHeaderSize + header->payloadLength;
    if (start_ == end_) {
        // Only the indices are reset, so the payload pointer just handed out still points at its
        // bytes, and the next Space has nothing to move.
        start_ = end_ = 0;
    }
    return Result::kFrame;
}

}  // namespace tarn_ipc::wire
