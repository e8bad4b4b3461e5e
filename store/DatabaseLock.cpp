#include "DatabaseLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "PrivateFiles.h"

namespace DM {

namespace {

constexpr auto kLockPause = std::chrono::milliseconds(5);

struct flock ChangeMark(short type)
{
    struct flock mark {};
    mark.l_type = type;
    mark.l_whence = SEEK_SET;
    mark.l_start = 0;
    mark.l_len = 1;
    return mark;
}

// Whether another holder has marked a client change under way.
bool ChangeUnderWay(int fd)
{
    struct flock mark = ChangeMark(F_WRLCK);
    return ::fcntl(fd, F_OFD_GETLK, &mark) == 0 && mark.l_type != F_UNLCK;
}

// One try at the exclusive lock: Held, Busy (someone holds it) or Failed.
LockOutcome TryFlock(int fd, int& error)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return LockOutcome::Held;
    }
    if (errno == EWOULDBLOCK || errno == EINTR) {
        return LockOutcome::Busy;
    }
    error = errno;
    return LockOutcome::Failed;
}

}  // namespace

sysfd::UniqueFd OpenDatabaseLock(const std::string& lockPath, int& error)
{
    sysfd::UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        error = errno;
        return fd;
    }
    MakeOpenFilePrivate(fd.Get());
    return fd;
}

LockOutcome TakeServerLock(int fd, std::chrono::milliseconds changeWait, int& error)
{
    const auto deadline = std::chrono::steady_clock::now() + changeWait;
    for (;;) {
        LockOutcome outcome = TryFlock(fd, error);
        if (outcome != LockOutcome::Busy) {
            return outcome;
        }
        if (!ChangeUnderWay(fd)) {
            // A change that ended between the two looks has left the lock free; one that began
            // between them has marked itself by now.
            outcome = TryFlock(fd, error);
            if (outcome != LockOutcome::Busy) {
                return outcome;
            }
            if (!ChangeUnderWay(fd)) {
                return LockOutcome::Served;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return LockOutcome::Busy;
        }
        std::this_thread::sleep_for(kLockPause);
    }
}

LockOutcome TakeClientLock(int fd, std::chrono::milliseconds wait, int& error)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Marked first: from here a server start that finds the lock taken waits for this change.
    for (;;) {
        struct flock mark = ChangeMark(F_WRLCK);
        if (::fcntl(fd, F_OFD_SETLK, &mark) == 0) {
            break;
        }
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
            error = errno;
            return LockOutcome::Failed;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return LockOutcome::Busy;  // another client's change
        }
        std::this_thread::sleep_for(kLockPause);
    }
    for (;;) {
        const LockOutcome outcome = TryFlock(fd, error);
        if (outcome != LockOutcome::Busy) {
            return outcome;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return LockOutcome::Served;  // marked, so no other client's change holds it
        }
        std::this_thread::sleep_for(kLockPause);
    }
}

}  // namespace DM
