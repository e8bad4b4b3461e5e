// A reader-writer lock that does not starve writers: once a writer waits, new readers queue
// behind it. (std::shared_mutex on this platform prefers readers, so a steady stream of queries
// could hold off every change and save forever.) Meets the SharedMutex requirements, so it works
// with std::unique_lock and std::shared_lock. Not recursive.
#pragma once

#include <pthread.h>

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

    void lock() { pthread_rwlock_wrlock(&lock_); }
    bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
    void unlock() { pthread_rwlock_unlock(&lock_); }
    void lock_shared() { pthread_rwlock_rdlock(&lock_); }
    bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
    void unlock_shared() { pthread_rwlock_unlock(&lock_); }

private:
    pthread_rwlock_t lock_;
};

}  // namespace DM
