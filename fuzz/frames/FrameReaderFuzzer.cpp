// The message service's frame reader fed one byte stream in random pieces. Whatever the
// pieces, the frames must come out exactly as a straight reading of the whole stream gives
// them, a malformed header must be reported at the same frame with the same reason, and the
// bytes of an unfinished frame must be what is left over.
//
// Input: the stream, then 8 bytes at its end that seed the piece sizes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wire/Frame.h"

namespace {

using tarn_ipc::wire::DecodeStatus;
using tarn_ipc::wire::FrameBuffer;
using tarn_ipc::wire::FrameHeader;
using tarn_ipc::wire::FrameType;

struct Frame {
    uint32_t fields[7];  // type, to, from, msgId, replyMsgId, syncMsgId, payload length
    std::string payload;
};

struct Reading {
    std::vector<Frame> frames;
    bool bad = false;
    DecodeStatus why = DecodeStatus::kOk;
    size_t rest = 0;  // bytes after the last whole frame
};

uint32_t Le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    }
    return v;
}

// The protocol read straight off the whole stream, by its written rules rather than the code.
Reading Reference(const std::string& stream)
{
    Reading reading;
    size_t pos = 0;
    while (stream.size() - pos >= tarn_ipc::wire::kHeaderSize) {
        const uint32_t type = Le32(stream, pos + 4);
        const uint32_t length = Le32(stream, pos + 28);
        if (Le32(stream, pos) != tarn_ipc::wire::kMagic) {
            reading.bad = true;
            reading.why = DecodeStatus::kBadMagic;
            break;
        }
        if (type < static_cast<uint32_t>(FrameType::kHello) || type > static_cast<uint32_t>(FrameType::kDeliver)) {
            reading.bad = true;
            reading.why = DecodeStatus::kBadType;
            break;
        }
        if (length > tarn_ipc::wire::kMaxPayload) {
            reading.bad = true;
            reading.why = DecodeStatus::kTooLarge;
            break;
        }
        if (stream.size() - pos - tarn_ipc::wire::kHeaderSize < length) {
            break;
        }
        Frame frame;
        for (size_t f = 0; f < 7; ++f) {
            frame.fields[f] = Le32(stream, pos + 4 + 4 * f);
        }
        frame.payload = stream.substr(pos + tarn_ipc::wire::kHeaderSize, length);
        reading.frames.push_back(std::move(frame));
        pos += tarn_ipc::wire::kHeaderSize + length;
    }
    reading.rest = stream.size() - pos;
    return reading;
}

uint64_t Next(uint64_t& state)
{
    // splitmix64: the piece sizes only need to be varied and repeatable.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool Same(const FrameHeader& header, const char* payload, const Frame& expected)
{
    const uint32_t got[7] = {static_cast<uint32_t>(header.type),
                             static_cast<uint32_t>(header.toModuleId),
                             static_cast<uint32_t>(header.fromModuleId),
                             static_cast<uint32_t>(header.msgId),
                             static_cast<uint32_t>(header.replyMsgId),
                             static_cast<uint32_t>(header.syncMsgId),
                             header.payloadLength};
    return std::memcmp(got, expected.fields, sizeof(got)) == 0 && header.payloadLength == expected.payload.size() &&
           (expected.payload.empty() || std::memcmp(payload, expected.payload.data(), expected.payload.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    uint64_t state = provider.ConsumeIntegral<uint64_t>();
    const std::string stream = provider.ConsumeRemainingBytesAsString();
    const Reading expected = Reference(stream);

    // Pieces from a single byte up to more than the stream, as a socket may hand them out.
    const size_t limits[] = {1, 3, 32, 33, 512, 65536};
    const size_t maxPiece = limits[Next(state) % (sizeof(limits) / sizeof(limits[0]))];

    FrameBuffer buffer;
    size_t fed = 0;
    size_t seen = 0;
    bool bad = false;
    while (fed < stream.size() && !bad) {
        const size_t piece = std::min<size_t>(1 + Next(state) % maxPiece, stream.size() - fed);
        // The reader asks for room for a whole read, which may be more than arrives.
        const size_t ask = piece + Next(state) % 4096;
        size_t room = 0;
        char* space = buffer.Space(ask, &room);
        if (room < ask) {
            __builtin_trap();
        }
        std::memcpy(space, stream.data() + fed, piece);
        buffer.Commit(piece);
        fed += piece;
        for (;;) {
            FrameHeader header;
            const char* payload = nullptr;
            DecodeStatus why = DecodeStatus::kOk;
            const FrameBuffer::Result result = buffer.Next(&header, &payload, &why);
            if (result == FrameBuffer::Result::kNeedMore) {
                break;
            }
            if (result == FrameBuffer::Result::kBad) {
                if (!expected.bad || seen != expected.frames.size() || why != expected.why) {
                    __builtin_trap();
                }
                bad = true;
                break;
            }
            if (seen >= expected.frames.size() || !Same(header, payload, expected.frames[seen])) {
                __builtin_trap();
            }
            ++seen;
        }
    }
    if (!bad && (expected.bad || seen != expected.frames.size() || buffer.Pending() != expected.rest)) {
        __builtin_trap();
    }
    return 0;
}
