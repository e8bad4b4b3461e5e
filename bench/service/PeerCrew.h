// The eight peer modules of a ServiceUnderBench, each on a thread of its own, setting records at
// once on command.
//
// Run(count) has every peer set `count` records, one set in flight per peer, on keys of its own
// (peer p: key indices p, p + 8, p + 16, ..., going on where its last run stopped, so no two
// peers ever set one key), and returns when every set has been answered or given up. The
// threads wait between runs, so that a run's time is the sets' alone.
//
// Thread-safety: made, run and destroyed on one thread. While no run is under way the peers may
// be used by that thread too (the run's end orders their use).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServiceUnderBench.h"

class PeerCrew {
public:
    PeerCrew(ServiceUnderBench& service, const std::vector<std::string>& keys, const std::vector<std::string>& texts);
    ~PeerCrew();
    PeerCrew(const PeerCrew&) = delete;
    PeerCrew& operator=(const PeerCrew&) = delete;

    // The number of sets of this run that were not answered 0.
    long Run(size_t count);

private:
    void Loop(int peerIndex);

    ServiceUnderBench& service_;
    const std::vector<std::string>& keys_;
    const std::vector<std::string>& texts_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    std::uint64_t round_ = 0;
    size_t count_ = 0;
    int running_ = 0;
    long failed_ = 0;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};
