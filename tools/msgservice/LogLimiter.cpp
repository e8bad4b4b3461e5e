#include "LogLimiter.h"

#include <cstdarg>
#include <cstdio>

#include "verlo/VerloPrint.h"

namespace msgservice {
namespace {

constexpr unsigned int kLogDomain = 0xd00f001;
constexpr const char* kLogTag = "MsgService";
// A key that said nothing for this long is forgotten; its next line goes out at once.
constexpr auto kForgetAfter = std::chrono::seconds(2);
// Stands for every module id once the keys are used up.
constexpr int64_t kSharedKey = INT64_MIN;

}  // namespace

void LogLimiter::Line(Reason reason, int64_t key, int level, const char* format, ...)
{
    const auto now = Clock::now();
    auto found = entries_.find({static_cast<int>(reason), key});
    if (found == entries_.end() && entries_.size() >= kMaxKeys) {
        key = kSharedKey;
        found = entries_.find({static_cast<int>(reason), key});
    }
    const bool fresh = found == entries_.end();
    if (!fresh && (now - found->second.lastLogged < kInterval || found->second.suppressed > 0)) {
        Entry& entry = found->second;
        ++entry.suppressed;
        ++leftOut_;
        entry.level = level;
        // Only the last text left out is shown in the summary; formatting every one would cost
        // a flood more than counting it does.
        const bool due = now - entry.lastLogged >= kInterval;
        if (entry.suppressed == 1 || due || now - entry.lastLogged >= kInterval / 2) {
            char text[512];
            va_list args;
            va_start(args, format);
            std::vsnprintf(text, sizeof(text), format, args);
            va_end(args);
            entry.lastText = text;
        }
        if (due) {
            // A loop too busy to flush in time still writes one line a second, this one counted in it.
            Summarise(entry, static_cast<int>(reason), now);
        }
        nextDue_ = std::min(nextDue_, entry.lastLogged + kInterval);
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Entry& entry = entries_[{static_cast<int>(reason), key}];
    if (Spend(now)) {
        VerloPrint(3, level, kLogDomain, kLogTag, "%s", text);
    } else {
        OverBudget(static_cast<int>(reason), 1, now);
    }
    entry.lastLogged = now;
    entry.level = level;
    entry.lastText.clear();
    nextDue_ = std::min(nextDue_, now + kForgetAfter);
}

bool LogLimiter::Spend(Clock::time_point now)
{
    if (now - budgetSince_ >= kInterval) {
        budgetSince_ = now;
        budgetUsed_ = 0;
    }
    if (budgetUsed_ >= kBudget) {
        return false;
    }
    ++budgetUsed_;
    return true;
}

void LogLimiter::OverBudget(int reason, uint64_t lines, Clock::time_point now)
{
    if (overBudgetLines_ == 0 && now - overBudgetToldAt_ >= kInterval) {
        overBudgetToldAt_ = now;  // told a second from now at the earliest
    }
    overBudgetLines_ += lines;
    overBudgetKinds_ |= uint64_t {1} << (static_cast<unsigned>(reason) % 64);
    leftOut_ += lines;
    nextDue_ = std::min(nextDue_, overBudgetToldAt_ + kInterval);
}

void LogLimiter::TellOverBudget(Clock::time_point now)
{
    if (overBudgetLines_ == 0 || now - overBudgetToldAt_ < kInterval) {
        return;
    }
    VerloPrint(3, 6, kLogDomain, kLogTag, "%llu lines of %d kinds left out: more than %llu lines a second.",
               static_cast<unsigned long long>(overBudgetLines_), __builtin_popcountll(overBudgetKinds_),
               static_cast<unsigned long long>(kBudget));
    overBudgetLines_ = 0;
    overBudgetKinds_ = 0;
    overBudgetToldAt_ = now;
}

void LogLimiter::Summarise(Entry& entry, int reason, Clock::time_point now)
{
    if (Spend(now)) {
        VerloPrint(3, entry.level, kLogDomain, kLogTag, "%s ... and %llu more like it", entry.lastText.c_str(),
                   static_cast<unsigned long long>(entry.suppressed));
    } else {
        // Already counted as left out once by the entry; counted again only in the budget's line.
        overBudgetLines_ += entry.suppressed;
        overBudgetKinds_ |= uint64_t {1} << (static_cast<unsigned>(reason) % 64);
        if (now - overBudgetToldAt_ >= kInterval && overBudgetLines_ == entry.suppressed) {
            overBudgetToldAt_ = now;
        }
        nextDue_ = std::min(nextDue_, overBudgetToldAt_ + kInterval);
    }
    entry.suppressed = 0;
    entry.lastText.clear();
    entry.lastLogged = now;
}

void LogLimiter::Flush(Clock::time_point now)
{
    if (now < nextDue_) {
        return;
    }
    nextDue_ = Clock::time_point::max();
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& entry = it->second;
        if (entry.suppressed > 0 && now - entry.lastLogged >= kInterval) {
            Summarise(entry, it->first.first, now);
        }
        if (entry.suppressed == 0 && now - entry.lastLogged >= kForgetAfter) {
            it = entries_.erase(it);
            continue;
        }
        nextDue_ =
            std::min(nextDue_, entry.suppressed > 0 ? entry.lastLogged + kInterval : entry.lastLogged + kForgetAfter);
        ++it;
    }
    TellOverBudget(now);
    if (overBudgetLines_ > 0) {
        nextDue_ = std::min(nextDue_, overBudgetToldAt_ + kInterval);
    }
}

LogLimiter::Clock::time_point LogLimiter::NextDue() const
{
    return nextDue_;
}

}  // namespace msgservice
