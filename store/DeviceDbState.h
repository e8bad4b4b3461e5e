// What the store keeps for itself in each context, beside the context's public fields: known to
// the exported header by name only, so that the header needs no header of the store's own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "KeptSnapshot.h"
#include "SaveQueue.h"
#include "unique_fd/UniqueFd.h"

namespace DM {

class DeviceDbState {
public:
    SaveQueue saveQueue;
    // The copy that saves write to the file, kept between them; used under the save queue's
    // file lock only.
    KeptSnapshot keptSnapshot;
    // Held from the first successful server start to the destruction of the context: one
    // server per database file, so that a second one never saves its stale copy over the
    // first one's changes.
    sysfd::UniqueFd serverLockFd;
    // True while the open database is a client's copy of the file (opened by
    // InitClientDatabase, no server start since): its changes are made under the file's lock,
    // on a fresh load of the file.
    std::atomic<bool> clientCopy {false};
    // Changes of the open database so far, counted under dbMutex; a save holds the changes up
    // to the count it read. It only grows, across re-starts too.
    std::uint64_t changeCount = 0;
    // True once the open database is known to be the file's content or its rightful
    // successor (loaded from it, or saved to it). Until then a save never overwrites an
    // existing file: after a failed load the file holds data that memory does not.
    // Read and written under the save queue's file lock.
    bool dbMatchesFile = false;

    // One re-start at a time; taken before the file lock.
    std::mutex restartMutex;
    // The thread whose re-start is under way (none: the default id). Written under dbMutex;
    // a change that finds another thread here waits for restartEnded (with gateMutex) before
    // it is made.
    std::atomic<std::thread::id> restarter {};
    std::mutex gateMutex;
    std::condition_variable restartEnded;
};

}  // namespace DM
