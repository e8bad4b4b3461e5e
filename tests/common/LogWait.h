// Waiting for a line in the log of another process: the end-to-end tests cannot know when a
// program writes it, so they read the log again until it holds the text.
#pragma once

#include <chrono>
#include <string>
#include <thread>

// Reads the log (readLog() answers its whole text) until it holds text or patience ran out;
// answers the last text read, so that a failing test can show it.
template <typename ReadLog>
std::string LogOnceItHolds(ReadLog readLog, const std::string& text,
                           std::chrono::milliseconds patience = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::string log = readLog();
    while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        log = readLog();
    }
    return log;
}

template <typename ReadLog>
bool LogHolds(ReadLog readLog, const std::string& text, std::chrono::milliseconds patience = std::chrono::seconds(60))
{
    return LogOnceItHolds(readLog, text, patience).find(text) != std::string::npos;
}
