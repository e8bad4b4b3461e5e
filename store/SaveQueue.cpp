/*
 * Lets one thread's save answer several waiting changes. A ticket is enlisted, then its caller
 * either sleeps in Await or runs the save itself and hands the result to the tickets it covers.
 * The queue's mutex_ guards the list, saving_ and the answers; it is released during the save,
 * which runs under fileMutex_, so others can enlist meanwhile.
 */
#include "SaveQueue.h"

#include <algorithm>

#include "StoreTestHooks.h"

namespace DM {

SaveTicket::~SaveTicket()
{
    if (queue_ != nullptr) {
        queue_->Withdraw(*this);
    }
}

void SaveQueue::Enlist(SaveTicket& ticket, std::uint64_t changes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ticket.queue_ = this;
    ticket.changes_ = changes;
    ticket.done_ = false;
    waiters_.push_back(&ticket);
}

void SaveQueue::Withdraw(SaveTicket& ticket)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Finds nothing for an answered ticket, which has already left the list.
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), &ticket), waiters_.end());
}

bool SaveQueue::HasWaiters()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !waiters_.empty();
}

SaveQueue::Result SaveQueue::Await(SaveTicket& ticket, const std::function<void()>& queued, const Save& save)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Runs with mutex_ held, so it must not call back into this queue.
    if (queued) {
        queued();
    }
    while (!ticket.done_) {
        if (saving_) {
            ended_.wait(lock);
            continue;
        }
        saving_ = true;
        lock.unlock();
        StoreTestHooks::Reach(StoreTestHooks::Moment::SaveStarting);
        std::uint64_t covered = 0;
        Result result;
        try {
            std::lock_guard<std::mutex> file(fileMutex_);
            result = save(covered);
        } catch (...) {
            // Turned into a failed result so that saving_ is still cleared and the waiters are
            // woken.
            result = Result {};
        }
        // A save that ended early (refused, failed) still answers the one that wrote it.
        covered = std::max(covered, ticket.changes_);
        lock.lock();
        saving_ = false;
        // Those whose changes the save held are answered by it; the others wait for the next.
        const auto answered = std::stable_partition(waiters_.begin(), waiters_.end(),
                                                    [covered](const SaveTicket* t) { return t->changes_ > covered; });
        // With covered at 7, tickets at 5 and 7 are answered here and one at 9 stays.
        for (auto it = answered; it != waiters_.end(); ++it) {
            (*it)->done_ = true;
            (*it)->result_ = result;
        }
        waiters_.erase(answered, waiters_.end());
        ended_.notify_all();
    }
    return ticket.result_;
}

}  // namespace DM
