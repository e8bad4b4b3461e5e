// Keeps the lines that peers can cause from flooding the log: per reason (and, where it names
// one, per module id) the first line goes out at once, and after it at most one line a second,
// which tells how many were left out since ("... and N more like it"). A burst that ends is
// summed up within a second by Flush, which the service's loop calls when NextDue says.
//
// Keys are bounded: once kMaxKeys are in use, a new module id shares one key per reason, so
// that a peer naming ever new ids cannot make the limiter itself grow without bound.
//
// On top of that, all keys together write at most kBudget lines a second (first lines and
// summaries alike); what the budget leaves out is told once a second by one line that says how
// many lines of how many kinds (reasons) were left out. Posts to ever new ids thus cost a few
// lines a second, not one per id.
//
// Thread-safety: none; the service's single event loop owns it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace msgservice {

class LogLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::seconds(1);
    static constexpr size_t kMaxKeys = 1024;
    static constexpr uint64_t kBudget = 10;

    // What caused a line; one budget per reason (and key).
    enum class Reason {
        kNotConnected,
        kNoSubscriber,
        kModuleInUse,
        kOtherUser,
        kProtocol,
        kNoGreeting,
        kSubscriptions,
        kLeftMidFrame,
        kOverShare,
        kStalledFrame,
        kDropped,
        kHeld,
        kSlowReader,
        kTotal,
        kProcessLimit,
        kConnectionLimit,
        kAcceptFailed,
    };

    // Logs the line now or counts it for the next summary of its key.
    void Line(Reason reason, int64_t key, int level, const char* format, ...) __attribute__((format(printf, 5, 6)));

    // Writes the summaries that are due and forgets keys that have been quiet for a while.
    void Flush(Clock::time_point now);
    // When Flush has something to do; max() when nothing waits.
    Clock::time_point NextDue() const;

    // Lines left out since the start, all reasons together.
    uint64_t LeftOut() const { return leftOut_; }

private:
    struct Entry {
        Clock::time_point lastLogged {};
        uint64_t suppressed = 0;
        int level = 0;
        std::string lastText;
    };

    // Writes the entry's summary line: its last text and the count left out.
    void Summarise(Entry& entry, int reason, Clock::time_point now);
    // Whether the service-wide budget allows one more line now.
    bool Spend(Clock::time_point now);
    // Counts lines of `reason` that the budget left out.
    void OverBudget(int reason, uint64_t lines, Clock::time_point now);
    void TellOverBudget(Clock::time_point now);

    std::map<std::pair<int, int64_t>, Entry> entries_;
    uint64_t leftOut_ = 0;
    Clock::time_point budgetSince_ {};
    uint64_t budgetUsed_ = 0;
    uint64_t overBudgetLines_ = 0;
    uint64_t overBudgetKinds_ = 0;  // a bit per reason
    Clock::time_point overBudgetToldAt_ {};
    Clock::time_point nextDue_ = Clock::time_point::max();
};

}  // namespace msgservice
