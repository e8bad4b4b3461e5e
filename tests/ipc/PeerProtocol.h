// Message ids of the conversation between the IPC tests and their peer program, and the
// payload helpers both use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarn_ipc/DataStream.h"
#include "tarn_ipc/IpcBufferBuild.h"

namespace peer {

// To the peer.
constexpr int32_t kEcho = 10;        // payload: string; answer to replyMsgId: seen from, text, seen to
constexpr int32_t kNews = 20;        // published; the peer answers kNewsSeen: seen from, text
constexpr int32_t kAskPublish = 23;  // the peer publishes kPeerNews with the text it got
constexpr int32_t kForge = 30;       // the peer posts kForged with fromModuleId set to kForgedId
constexpr int32_t kBurst = 40;       // payload: int32 n; the peer posts n items kBurstItem
constexpr int32_t kSelfSync = 50;    // the peer's own round trip before it reports ready

// To the tester.
constexpr int32_t kEchoReply = 11;
constexpr int32_t kNewsSeen = 21;
constexpr int32_t kPeerNews = 22;
constexpr int32_t kForged = 31;
constexpr int32_t kBurstItem = 41;

constexpr int32_t kForgedId = 4242;

// Encodes int32 values and strings in order, as a DataStream writes them.
class Writer {
public:
    explicit Writer(size_t capacity = 4096)
        : bytes_(capacity, '\0'),
          channel_(bytes_.data(), static_cast<unsigned int>(capacity), false),
          stream_(&channel_, false)
    {
    }
    Writer& Int(int32_t value)
    {
        stream_.WriteInt32(value);
        return *this;
    }
    Writer& Text(const std::string& value)
    {
        stream_.WriteString(value);
        return *this;
    }
    std::string Bytes() { return bytes_.substr(0, static_cast<size_t>(stream_.Flush())); }

private:
    std::string bytes_;
    IpcBufferBuild channel_;
    DataStream stream_;
};

}  // namespace peer
