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
            Summarise(entry, now);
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
    VerloPrint(3, level, kLogDomain, kLogTag, "%s", text);
    entry.lastLogged = now;
    entry.level = level;
    entry.lastText.clear();
    nextDue_ = std::min(nextDue_, now + kForgetAfter);
}

void LogLimiter::Summarise(Entry& entry, Clock::time_point now)
{
    VerloPrint(3, entry.level, kLogDomain, kLogTag, "%s ... and %llu more like it", entry.lastText.c_str(),
               static_cast<unsigned long long>(entry.suppressed));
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
            Summarise(entry, now);
        }
        if (entry.suppressed == 0 && now - entry.lastLogged >= kForgetAfter) {
            it = entries_.erase(it);
            continue;
        }
        nextDue_ =
            std::min(nextDue_, entry.suppressed > 0 ? entry.lastLogged + kInterval : entry.lastLogged + kForgetAfter);
        ++it;
    }
}

LogLimiter::Clock::time_point LogLimiter::NextDue() const
{
    return nextDue_;
}

}  // namespace msgservice
