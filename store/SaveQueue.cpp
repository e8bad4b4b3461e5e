#include "SaveQueue.h"

#include <algorithm>

namespace DM {

SaveQueue::Result SaveQueue::Await(std::uint64_t changes, const std::function<void()>& queued, const Save& save)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Waiter self {changes, false, Result {}};
    waiters_.push_back(&self);
    if (queued) {
        queued();
    }
    while (!self.done) {
        if (saving_) {
            ended_.wait(lock);
            continue;
        }
        saving_ = true;
        lock.unlock();
        std::uint64_t covered = 0;
        Result result;
        try {
            std::lock_guard<std::mutex> file(fileMutex_);
            result = save(covered);
        } catch (...) {
            result = Result {};
        }
        // A save that ended early (refused, failed) still answers the one that wrote it.
        covered = std::max(covered, changes);
        lock.lock();
        saving_ = false;
        // Those whose changes the save held are answered by it; the others wait for the next.
        const auto answered = std::stable_partition(waiters_.begin(), waiters_.end(),
                                                    [covered](const Waiter* w) { return w->changes > covered; });
        for (auto it = answered; it != waiters_.end(); ++it) {
            (*it)->done = true;
            (*it)->result = result;
        }
        waiters_.erase(answered, waiters_.end());
        ended_.notify_all();
    }
    return self.result;
}

}  // namespace DM
