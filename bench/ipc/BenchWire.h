// Plain-socket pieces of the IPC benchmark's floor: the same frame bytes as the IPC library
// sends (a 32-byte header whose last 4 bytes hold the payload length, then the payload), moved
// with nothing but blocking reads and writes.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace benchwire {

constexpr int32_t kRequestId = 1;
constexpr int32_t kReplyId = 2;
constexpr int32_t kSyncId = 3;
constexpr size_t kHeaderSize = 32;

inline bool ReadAll(int fd, char* data, size_t size)
{
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

inline bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Reads whole frames from one socket with as few calls as the bytes allow: one recv per
// frame when a frame comes in one piece, as it does in a ping-pong.
class FrameReader {
public:
    bool Read(int fd, std::string* frame)
    {
        for (;;) {
            if (have_ >= kHeaderSize) {
                uint32_t length = 0;
                for (int i = 0; i < 4; ++i) {
                    length |= static_cast<uint32_t>(static_cast<unsigned char>(buffer_[28 + static_cast<size_t>(i)]))
                              << (8 * i);
                }
                if (length > 1024 * 1024) {
                    return false;
                }
                const size_t total = kHeaderSize + length;
                if (have_ >= total) {
                    frame->assign(buffer_, total);
                    std::memmove(buffer_, buffer_ + total, have_ - total);
                    have_ -= total;
                    return true;
                }
                if (total > sizeof(buffer_)) {
                    return false;  // the benchmark's frames are small
                }
            }
            const ssize_t got = ::recv(fd, buffer_ + have_, sizeof(buffer_) - have_, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            have_ += static_cast<size_t>(got);
        }
    }

private:
    char buffer_[64 * 1024];
    size_t have_ = 0;
};

inline sockaddr_un Address(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

inline int Listen(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = Address(path);
    ::unlink(path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 64) != 0) {
        return -1;
    }
    return fd;
}

// Connects to the relay as side `answering` of pair `index`.
inline int Connect(const std::string& path, int index, bool answering)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = Address(path);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return -1;
    }
    const int32_t hello = index | (answering ? 0x10000 : 0);
    if (!WriteAll(fd, reinterpret_cast<const char*>(&hello), sizeof(hello))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace benchwire
