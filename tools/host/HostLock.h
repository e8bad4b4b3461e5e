// The lock that makes a host the only one of its database: a file beside the database
// ("DeviceManager.db.host.lock"), locked for writing with a POSIX record lock for as long as
// the host runs and holding its pid as text for people. The system frees the lock when the
// holder ends, however it ends, so a crashed host never blocks the next one.
//
// It is a lock of its own, apart from the store's lock of the database file: the host takes it
// before the store is opened and before it joins the message service, so that a second host
// neither loads the database nor takes the service's module id from the first.
//
// Thread-safety: none; the host takes it once on its main thread, before any other starts.
#pragma once

#include <sys/types.h>

#include <string>

#include "unique_fd/UniqueFd.h"

namespace dmhost {

class HostLock {
public:
    enum class Result { Held, Taken, Failed };

    // Tries once, without waiting. Taken: another process holds it (holderPid() names it, 0 when
    // it cannot be told); Failed: the file cannot be opened or locked (problem() says why).
    Result Acquire(const std::string& path);

    pid_t holderPid() const { return holder_; }
    const std::string& problem() const { return problem_; }

private:
    sysfd::UniqueFd fd_;
    pid_t holder_ = 0;
    std::string problem_;
};

// The folder of the user's database, made when missing (as the store makes it), with its
// trailing '/'; empty with `problem` set when it cannot be formed or made.
std::string DatabaseFolder(std::string& problem);

}  // namespace dmhost
