// A module connection made by hand from the frame format, for tests that need a peer that
// misbehaves: one that floods, never reads, stops halfway through a frame or never greets.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "wire/Frame.h"
#include "wire/SocketIo.h"

namespace ipctest {

namespace wire = tarn_ipc::wire;

inline std::string Frame(wire::FrameType type, int32_t from, int32_t to, int32_t msgId, uint32_t length,
                         int32_t replyMsgId = -1, int32_t syncMsgId = 0)
{
    wire::FrameHeader header;
    header.type = type;
    header.fromModuleId = from;
    header.toModuleId = to;
    header.msgId = msgId;
    header.replyMsgId = replyMsgId;
    header.syncMsgId = syncMsgId;
    header.payloadLength = length;
    unsigned char bytes[wire::kHeaderSize];
    wire::EncodeHeader(header, bytes);
    return std::string(reinterpret_cast<char*>(bytes), wire::kHeaderSize);
}

inline bool SendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        done += static_cast<size_t>(sent);
    }
    return true;
}

// A connection made by hand, closed with the object.
class RawConnection {
public:
    explicit RawConnection(const std::string& path)
    {
        std::string error;
        fd_ = wire::ConnectUnix(path, &error);
    }
    ~RawConnection()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    int Fd() const { return fd_; }

    // Greets as `moduleId` and reads the answer; true when accepted.
    bool Greet(int32_t moduleId) { return SendHello(moduleId) && Welcomed(); }

    // The greeting alone: it waits in the socket until the service accepts the connection.
    bool SendHello(int32_t moduleId) { return SendAll(fd_, Frame(wire::FrameType::kHello, moduleId, 0, 0, 0)); }

    bool Subscribe(int32_t msgId) { return SendAll(fd_, Frame(wire::FrameType::kSubscribe, 0, 0, msgId, 0)); }

    // Reads the answer to the greeting; true when accepted (false if none comes within the
    // patience).
    bool Welcomed(int timeoutMs = 60000)
    {
        wire::FrameHeader header;
        std::string ignored;
        return ReadFrame(&header, &ignored, timeoutMs) && header.type == wire::FrameType::kHelloAck &&
               header.msgId == wire::kHelloAccepted;
    }

    // Reads one whole frame; false on a timeout, a bad header or the connection's end.
    bool ReadFrame(wire::FrameHeader* header, std::string* payload, int timeoutMs = 60000)
    {
        unsigned char head[wire::kHeaderSize];
        if (!ReadExactly(reinterpret_cast<char*>(head), sizeof(head), timeoutMs) ||
            wire::DecodeHeader(head, header) != wire::DecodeStatus::kOk) {
            return false;
        }
        payload->resize(header->payloadLength);
        return header->payloadLength == 0 || ReadExactly(payload->data(), payload->size(), timeoutMs);
    }

    // Reads and drops everything until the service closes the connection; false if it does not
    // within the patience.
    bool EndsWithinPatience(int timeoutMs = 60000) const
    {
        char sink[64 * 1024];
        for (;;) {
            pollfd waiting {fd_, POLLIN, 0};
            if (::poll(&waiting, 1, timeoutMs) != 1) {
                return false;
            }
            const ssize_t got = ::recv(fd_, sink, sizeof(sink), 0);
            if (got <= 0) {
                return true;
            }
        }
    }

    // True when the service has closed it already (nothing more to wait for).
    bool EndedNow() const
    {
        char probe = 0;
        pollfd waiting {fd_, POLLIN, 0};
        return ::poll(&waiting, 1, 0) == 1 && ::recv(fd_, &probe, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    }

private:
    bool ReadExactly(char* data, size_t size, int timeoutMs)
    {
        size_t got = 0;
        while (got < size) {
            pollfd waiting {fd_, POLLIN, 0};
            if (::poll(&waiting, 1, timeoutMs) != 1) {
                return false;
            }
            const ssize_t n = ::recv(fd_, data + got, size - got, 0);
            if (n <= 0) {
                return false;
            }
            got += static_cast<size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
};

}  // namespace ipctest
