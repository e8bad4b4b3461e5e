// A thread that keeps the store saving while it runs: it sets records one after another (each a
// delete, an insert and a save of the whole database), for the key ids of its share of the
// records, until paused. A set is almost all save: its delete and insert take microseconds,
// its save milliseconds.
//
// Thread-safety: Resume, Pause, InSet and Failed may be called from any thread; the store must
// be safe to use from two threads at once, as the device store is.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "DevicePersistence.h"
#include "DeviceRecords.h"

class BackgroundSaver {
public:
    // Sets the records [first, records.size()) in turn.
    BackgroundSaver(DM::DevicePersistence& store, const BenchRecords& records, size_t first);
    ~BackgroundSaver();
    BackgroundSaver(const BackgroundSaver&) = delete;
    BackgroundSaver& operator=(const BackgroundSaver&) = delete;

    // Starts setting; returns once a set has begun (at once when there is nothing to set).
    void Resume();
    // Stops setting; returns once the set under way has ended.
    void Pause();
    // True from just before a set's call until it returns.
    bool InSet() const { return inSet_.load(std::memory_order_acquire); }
    // Sets not answered 0, and sets ended, so far.
    long Failed() const { return failed_.load(); }
    std::uint64_t Sets() const { return sets_.load(); }

private:
    void Loop();

    DM::DevicePersistence& store_;
    const BenchRecords& records_;
    const size_t first_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool run_ = false;
    bool quit_ = false;
    std::uint64_t begun_ = 0;
    std::atomic<bool> inSet_ {false};
    std::atomic<long> failed_ {0};
    std::atomic<std::uint64_t> sets_ {0};
    std::thread thread_;
};
