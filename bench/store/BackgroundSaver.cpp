/*
 * Runs store writes on a background thread that callers switch on and off. The plain fields run_,
 * quit_ and begun_ are guarded by mutex_, and one condition variable carries news both ways:
 * callers wake the loop, and the loop tells Resume and Pause when a set begins or ends.
 */
#include "BackgroundSaver.h"

BackgroundSaver::BackgroundSaver(DM::DevicePersistence& store, const BenchRecords& records, size_t first)
    : store_(store), records_(records), first_(first), thread_([this] { Loop(); })
{
}

BackgroundSaver::~BackgroundSaver()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundSaver::Resume()
{
    if (first_ >= records_.size()) {
        return;  // nothing to set: the loop has ended
    }
    std::unique_lock<std::mutex> lock(mutex_);
    run_ = true;
    // Waits on a count, not on inSet_, because a short set could begin and end before this thread
    // wakes.
    const std::uint64_t before = begun_;
    changed_.notify_all();
    changed_.wait(lock, [this, before] { return begun_ != before; });
}

void BackgroundSaver::Pause()
{
    std::unique_lock<std::mutex> lock(mutex_);
    run_ = false;
    changed_.wait(lock, [this] { return !inSet_.load(); });
}

void BackgroundSaver::Loop()
{
    if (first_ >= records_.size()) {
        return;
    }
    size_t next = first_;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return run_ || quit_; });
            if (quit_) {
                return;
            }
            // Set under the same lock as the run_ test, so once Pause has cleared run_ and sees
            // inSet_ false, no new set can begin.
            inSet_.store(true, std::memory_order_release);
            ++begun_;
        }
        changed_.notify_all();
        const bool stored = store_.SetBoundDevice(records_.keyIds[next], records_.texts[next]) == 0;
        // With 10 records and first_ 5, index 9 is followed by 5.
        next = next + 1 < records_.size() ? next + 1 : first_;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inSet_.store(false, std::memory_order_release);
        }
        changed_.notify_all();
        ++sets_;
        if (!stored) {
            ++failed_;
        }
    }
}
