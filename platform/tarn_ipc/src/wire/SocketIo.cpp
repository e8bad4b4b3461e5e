/*
 * Opens client connections to a Unix stream socket and writes whole frames to them. Both public
 * connect functions go through Connect and differ only in whether a full listener queue may hold
 * the call. The descriptor they return is in blocking mode, which SendFrame relies on: it treats a
 * send that would block as a failure.
 */
#include "wire/SocketIo.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "unique_fd/UniqueFd.h"

namespace tarn_ipc::wire {

namespace {

int Connect(const std::string& path, bool wait, std::string* error)
{
    sockaddr_un address {};
    if (path.size() >= sizeof(address.sun_path)) {
        *error = "socket path too long";
        return -1;
    }
    address.sun_family = AF_UNIX;
    // The extra byte copies the terminating zero, for which the size check above left room.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The mode must be set before connect, since it decides whether connect waits for a place in
    // the listener's queue. UniqueFd closes the socket on each error return below.
    sysfd::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0));
    if (!fd.Valid()) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int rc;
    do {
        rc = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *error = "connect " + path + ": " + std::strerror(errno);
        return -1;
    }
    // Non-blocking mode was needed for the connect alone; clearing just that flag keeps the other
    // status flags.
    if (!wait) {
        const int flags = ::fcntl(fd.Get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            *error = std::string("fcntl: ") + std::strerror(errno);
            return -1;
        }
    }
    return fd.Release();
}

}  // namespace

int ConnectUnix(const std::string& path, std::string* error)
{
    return Connect(path, true, error);
}

int ConnectUnixNoWait(const std::string& path, std::string* error)
{
    return Connect(path, false, error);
}

// Gathers header and payload into one sendmsg, so a small frame can leave in a single call. A null
// payload sends the header alone. After a false return part of the frame may already be out, so
// the stream can't be used for another frame.
bool SendFrame(int fd, const FrameHeader& header, const char* payload)
{
    unsigned char head[kHeaderSize];
    EncodeHeader(header, head);
    iovec parts[2];
    parts[0].iov_base = head;
    parts[0].iov_len = kHeaderSize;
    parts[1].iov_base = const_cast<char*>(payload);
    parts[1].iov_len = payload != nullptr ? header.payloadLength : 0;
    size_t index = 0;
    while (index < 2) {
        if (parts[index].iov_len == 0) {
            ++index;
            continue;
        }
        msghdr message {};
        message.msg_iov = parts + index;
        message.msg_iovlen = 2 - index;
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        auto left = static_cast<size_t>(sent);
        // Steps over the parts that went out whole, then moves into the one cut short. If the
        // header and 40 bytes of a 100-byte payload were sent, index becomes 1, left is 40, and
        // the next call sends the remaining 60.
        while (index < 2 && left >= parts[index].iov_len) {
            left -= parts[index].iov_len;
            ++index;
        }
        if (index < 2) {
            parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + left;
            parts[index].iov_len -= left;
        }
    }
    return true;
}

}  // namespace tarn_ipc::wire
