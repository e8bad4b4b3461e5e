/*
 * Runs one thread per peer in rounds, steered by one mutex and two condition variables. Run
 * publishes a count and raises round_; each Loop takes up the new round, does its sets without the
 * lock, then adds its failures and counts running_ down. The last thread to finish wakes Run.
 */
#include "PeerCrew.h"

PeerCrew::PeerCrew(ServiceUnderBench& service, const std::vector<std::string>& keys,
                   const std::vector<std::string>& texts)
    : service_(service), keys_(keys), texts_(texts)
{
    for (int index = 0; index < ServiceUnderBench::kPeers; ++index) {
        threads_.emplace_back([this, index] { Loop(index); });
    }
}

PeerCrew::~PeerCrew()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

long PeerCrew::Run(size_t count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    count_ = count;
    failed_ = 0;
    running_ = ServiceUnderBench::kPeers;
    ++round_;
    start_.notify_all();
    done_.wait(lock, [this] { return running_ == 0; });
    return failed_;
}

void PeerCrew::Loop(int peerIndex)
{
    SetPeer& peer = service_.Peer(peerIndex);
    std::vector<size_t> mine;
    for (size_t at = static_cast<size_t>(peerIndex); at < keys_.size(); at += ServiceUnderBench::kPeers) {
        mine.push_back(at);
    }
    size_t next = 0;
    std::uint64_t seen = 0;
    for (;;) {
        size_t count = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Comparing round numbers lets a thread that arrives after the notification still find
            // its round, and keeps it from doing one twice.
            start_.wait(lock, [this, seen] { return quit_ || round_ != seen; });
            if (quit_) {
                return;
            }
            seen = round_;
            count = count_;
        }
        long failed = 0;
        // A peer without keys skips its sets, as the modulo by zero below would be undefined, but
        // still reports in.
        for (size_t n = 0; n < count && !mine.empty(); ++n) {
            const size_t at = mine[next++ % mine.size()];
            if (peer.RoundTrip(keys_[at], texts_[at]) != 0) {
                ++failed;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ += failed;
        if (--running_ == 0) {
            done_.notify_all();
        }
    }
}
