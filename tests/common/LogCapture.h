// Collects the log lines of the logging stand-in for the lifetime of the object.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "verlo/VerloPrint.h"

// The sink is one process-wide slot, so keep one capture alive at a time: a second takes over the
// lines, and its end leaves no sink at all.
class LogCapture {
public:
    LogCapture()
    {
        // The lambda holds this, which is why the object can be neither copied nor assigned. The
        // lock lets threads log while the test reads.
        Verlo::SetSink([this](const Verlo::LogLine& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { Verlo::SetSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Verlo::LogLine> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy made under the lock, so callers iterate without holding it.
        return lines_;
    }

    // Locks only through Lines(); taking mutex_ here as well would deadlock.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> messages;
        for (const auto& line : Lines()) {
            messages.push_back(line.message);
        }
        return messages;
    }

    bool Contains(const std::string& message) const
    {
        const auto messages = Messages();
        // Matches the whole message, not a part of it.
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    // The first line with this exact message, or nullptr-like empty line with level -1.
    Verlo::LogLine Find(const std::string& message) const
    {
        for (const auto& line : Lines()) {
            if (line.message == message) {
                return line;
            }
        }
        Verlo::LogLine none;
        none.level = -1;
        return none;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Verlo::LogLine> lines_;
};
