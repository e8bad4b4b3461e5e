// Saves shared by the changes that wait for one (group commit).
//
// Every change of the in-memory database is counted; a save reads that count as it copies
// the database, so it holds every change up to the count. A change waits until a save that
// holds it has ended and takes that save's result: success only once it is on disk, the save's
// failure otherwise (the change stays in memory for the next save). While one save writes the
// file, the changes that come wait together and the first of them to wake writes them all with
// one further save.
//
// The queue also owns the file lock that orders every whole-file copy of one database: a save
// runs under it, and so must every load or opening that replaces the in-memory database, so
// that no save writes a database that was replaced while it ran.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace DM {

class SaveQueue {
public:
    enum class Outcome { Saved, Refused, Failed };
    struct Result {
        Outcome outcome = Outcome::Failed;
        int errorCode = -1;  // SQLite's result code of a failed save
    };
    // Writes one save and sets `covered` to the change count of the database it copied.
    using Save = std::function<Result(std::uint64_t& covered)>;

    SaveQueue() = default;
    SaveQueue(const SaveQueue&) = delete;
    SaveQueue& operator=(const SaveQueue&) = delete;

    // Waits for a save that holds every change up to `changes`, writing it when no save is
    // under way. `queued` runs once this call is queued, before any save can answer it.
    Result Await(std::uint64_t changes, const std::function<void()>& queued, const Save& save);

    std::mutex& FileMutex() { return fileMutex_; }

private:
    struct Waiter {
        std::uint64_t changes;
        bool done = false;
        Result result;
    };

    std::mutex fileMutex_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool saving_ = false;
    std::vector<Waiter*> waiters_;
};

}  // namespace DM
