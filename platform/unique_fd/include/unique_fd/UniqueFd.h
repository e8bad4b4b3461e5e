// Sole owner of a POSIX file descriptor: closes it when the owner ends, moves but never copies.
//
// A close is made once and never repeated: on Linux the descriptor is gone even when close
// reports EINTR, and by then its number may already belong to another thread's open file.
// Closing also drops any flock taken through the descriptor.
//
// Thread-safety: none of its own; an owner shared between threads is guarded by its user.
#pragma once

#include <unistd.h>

namespace sysfd {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    // Takes ownership of `fd`; a negative value (a failed open, say) owns nothing.
    explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { Reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    // The descriptor, or -1; it stays owned here.
    int Get() const noexcept { return fd_; }
    bool Valid() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it; the caller owns it from now on.
    int Release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the descriptor held (if any) and owns `fd` instead.
    void Reset(int fd = -1) noexcept
    {
        const int old = fd_;
        fd_ = fd < 0 ? -1 : fd;
        if (old >= 0) {
            ::close(old);
        }
    }

    // Closes now and tells whether the close succeeded: for a written file, a failed close
    // may be the only sign that the data did not reach it. Nothing held counts as success.
    bool Close() noexcept
    {
        const int fd = Release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

}  // namespace sysfd
