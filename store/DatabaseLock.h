// The lock file beside a database file ("<file>.lock"), which orders the processes that write
// the file.
//
// A server holds it (flock, exclusive) from its start to the end of its store, so that no
// second server and no client ever saves a stale copy over the server's changes. A client's
// change holds it for the change's duration (reload, change, save). Before it takes the lock, a
// client's change marks itself with a record lock on the file's first byte, so that a server
// start that finds the lock held can tell a change under way, which ends soon, from a server,
// which does not.
//
// Thread-safety: the locks belong to the open file, not to the thread; each holder opens the
// lock file itself, so that two holders in one process exclude each other too.
#pragma once

#include <chrono>
#include <string>

#include "unique_fd/UniqueFd.h"

namespace DM {

enum class LockOutcome {
    Held,    // taken
    Served,  // a server holds it
    Busy,    // another client's change holds it for longer than the wait
    Failed,  // the lock file cannot be opened or locked: see the error (errno)
};

// Opens the lock file, created owner-only when missing, without following a link; an existing
// one of this user loses group and other rights. Invalid on failure, with errno in `error`.
sysfd::UniqueFd OpenDatabaseLock(const std::string& lockPath, int& error);

// Takes the lock for a server: at once, or, while a client's change holds it, once that change
// has ended (waiting at most `changeWait`).
LockOutcome TakeServerLock(int fd, std::chrono::milliseconds changeWait, int& error);

// Takes the lock for one client change, marked as one, waiting at most `wait` in all.
LockOutcome TakeClientLock(int fd, std::chrono::milliseconds wait, int& error);

}  // namespace DM
