// A reader-writer lock that does not starve writers: once a writer waits, new readers queue
// behind it. (std::shared_mutex on this platform prefers readers, so a steady stream of queries
// could hold off every change and save forever.) Meets the SharedMutex requirements, so it works
// with std::unique_lock and std::shared_lock.
//
// The thread that holds it exclusively may take it again, either way, and must release it as
// often: a change made of several steps (a set deletes, then adds) holds it across all of them
// while each step locks as it does on its own. Other threads never re-enter it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

namespace DM {

class ReaderWriterLock {
public:
    ReaderWriterLock()
    {
        pthread_rwlockattr_t attributes;
        pthread_rwlockattr_init(&attributes);
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock_, &attributes);
        pthread_rwlockattr_destroy(&attributes);
    }
    ~ReaderWriterLock() { pthread_rwlock_destroy(&lock_); }
    ReaderWriterLock(const ReaderWriterLock&) = delete;
    ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

    void lock()
    {
        if (!Reenter()) {
            pthread_rwlock_wrlock(&lock_);
            Own();
        }
    }
    bool try_lock()
    {
        if (Reenter()) {
            return true;
        }
        if (pthread_rwlock_trywrlock(&lock_) != 0) {
            return false;
        }
        Own();
        return true;
    }
    void unlock()
    {
        if (--depth_ == 0) {
            writer_.store(std::thread::id(), std::memory_order_relaxed);
            pthread_rwlock_unlock(&lock_);
        }
    }
    void lock_shared()
    {
        if (!Reenter()) {
            pthread_rwlock_rdlock(&lock_);
        }
    }
    bool try_lock_shared() { return Reenter() || pthread_rwlock_tryrdlock(&lock_) == 0; }
    void unlock_shared()
    {
        if (writer_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            --depth_;
        } else {
            pthread_rwlock_unlock(&lock_);
        }
    }

private:
    // Only the holder of the exclusive side ever finds its own id in writer_, so depth_ is
    // touched by that thread alone.
    bool Reenter()
    {
        if (writer_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
            return false;
        }
        ++depth_;
        return true;
    }
    void Own()
    {
        writer_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        depth_ = 1;
    }

    pthread_rwlock_t lock_;
    std::atomic<std::thread::id> writer_ {};
    int depth_ = 0;
};

}  // namespace DM
