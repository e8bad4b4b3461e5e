/*
 * Calls logging, random-text and GUID functions from four threads, fifty times each, and checks
 * that all 200 results arrive whole. RunOnThreads joins its threads before it returns, so the
 * tests read logs and results without locks.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ZelGuidRandom.h"
#include "ZelNumberParse.h"
#include "scribo/QvLogger.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 50;

// All threads share one work object by reference, which stays valid because the joins come before
// the return. Work receives the thread index, so it can keep to its own data.
template <typename Work>
void RunOnThreads(Work work)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &work] {
            for (int i = 0; i < kRounds; ++i) {
                work(t);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

TEST(ZelConcurrency, FailureLogLinesStayWhole)
{
    LogCapture log;
    RunOnThreads([](int) {
        int value = 0;
        // Empty text fails to parse, and each failure must log exactly one line.
        Zel::StoiS(std::string(), value, 10, nullptr);
    });
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kRounds));
    for (const auto& message : messages) {
        EXPECT_EQ(message, "stoi exception: invalid stoi argument(Zel::StoiS)");
    }
}

TEST(ZelConcurrency, CryptRandomFromManyThreads)
{
    // The first callers race to create the key container; none may come back without a context.
    std::vector<std::wstring> results(kThreads * kRounds);
    RunOnThreads([&results](int t) {
        // The counter starts at 0 in each new thread, so thread 2 fills slots 100 to 149 and no
        // two threads write the same element.
        static thread_local int round = 0;
        results[static_cast<size_t>(t * kRounds + round++)] = Zel::GetCryptRandomString(8);
    });
    for (const auto& text : results) {
        EXPECT_EQ(text.size(), 8u);
        EXPECT_EQ(text.find(L'\0'), std::wstring::npos);
    }
}

TEST(ZelConcurrency, GuidsFromManyThreads)
{
    std::vector<std::string> results(kThreads * kRounds);
    RunOnThreads([&results](int t) {
        static thread_local int round = 0;
        results[static_cast<size_t>(t * kRounds + round++)] = Zel::GetGuidString();
    });
    for (const auto& text : results) {
        EXPECT_EQ(text.size(), 36u);
    }
}

TEST(ZelConcurrency, StreamLoggerFromManyThreads)
{
    LogCapture log;
    RunOnThreads([](int t) {
        std::wostringstream stream;
        stream << L"thread " << t;
        QvLogger::GetInstance()->Log(4, stream);
    });
    // Counts the lines only; their order depends on scheduling.
    EXPECT_EQ(log.Lines().size(), static_cast<size_t>(kThreads * kRounds));
}

}  // namespace
