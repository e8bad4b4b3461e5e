// Saves shared by the changes that wait for one (group commit).
//
// Every change of the in-memory database is counted; a change takes its count inside its own
// step and enlists with it there, so that nothing (a re-start above all) can come between the
// change and its place in the queue. A save reads the count as it copies the database, so it
// holds every change up to that count. A change waits until a save that holds it has ended and
// takes that save's result: success only once it is on disk, the save's failure otherwise (the
// change stays in memory for the next save). While one save writes the file, the changes that
// come wait together and the first of them to wake writes them all with one further save.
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
#include <string>
#include <vector>

namespace DM {

class SaveTicket;

class SaveQueue {
public:
    enum class Outcome { Saved, Refused, Failed };
    struct Result {
        Outcome outcome = Outcome::Failed;
        int errorCode = -1;     // SQLite's result code of a failed save
        std::string errorText;  // and its text, with the operating system's reason
    };
    // Writes one save and sets `covered` to the change count of the database it copied.
    using Save = std::function<Result(std::uint64_t& covered)>;

    SaveQueue() = default;
    SaveQueue(const SaveQueue&) = delete;
    SaveQueue& operator=(const SaveQueue&) = delete;

    // Enlists `ticket` for a save that holds every change up to `changes`; from now on a save
    // may answer it.
    void Enlist(SaveTicket& ticket, std::uint64_t changes);
    // Waits until a save has answered `ticket` (enlisted before), writing it when no save is
    // under way. `queued` runs first, before any save that this call writes.
    Result Await(SaveTicket& ticket, const std::function<void()>& queued, const Save& save);
    // Whether any enlisted ticket is still unanswered.
    bool HasWaiters();

    std::mutex& FileMutex() { return fileMutex_; }

private:
    friend class SaveTicket;
    void Withdraw(SaveTicket& ticket);

    std::mutex fileMutex_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool saving_ = false;
    std::vector<SaveTicket*> waiters_;
};

// One caller's place in the queue, from its enlisting to its answer. Withdrawn when destroyed
// unanswered. It stays where it is while enlisted (the queue points at it).
class SaveTicket {
public:
    SaveTicket() = default;
    ~SaveTicket();
    SaveTicket(const SaveTicket&) = delete;
    SaveTicket& operator=(const SaveTicket&) = delete;

private:
    friend class SaveQueue;
    SaveQueue* queue_ = nullptr;  // written by its owner alone, when it enlists
    std::uint64_t changes_ = 0;
    bool done_ = false;
    SaveQueue::Result result_;
};

}  // namespace DM
