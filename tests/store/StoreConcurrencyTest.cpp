/*
 * Runs writer and reader threads against one server store and judges the result once they have
 * ended. Readers gather the texts they get in a shared set while the writers run; when the writers
 * are joined, a flag stops the readers. The set is then checked against the texts the writers can
 * produce.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "DevicePersistence.h"
#include "StoreFixture.h"
#include "verlo/VerloPrint.h"

namespace {

class StoreConcurrencyTest : public StoreFixture {};

// Writers set and delete a few shared keys while readers query them. Every text a reader sees
// must be one that some writer stored; nothing may race (run under ThreadSanitizer).
TEST_F(StoreConcurrencyTest, SetsDeletesAndReadsAtOnce)
{
    Verlo::SetSink([](const Verlo::LogLine&) {});
    DM::DevicePersistence store;
    ASSERT_TRUE(store.InitServer());

    constexpr int kWriters = 4;
    constexpr int kReaders = 4;
    constexpr int kRounds = 40;
    const std::vector<std::string> keys {"a", "b", "c"};
    auto textOf = [](int writer, int round) {
        return "{\"w\":" + std::to_string(writer) + ",\"r\":" + std::to_string(round) + "}";
    };

    std::atomic<int> failures {0};
    std::atomic<bool> done {false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) {
                // Writers walk the keys in the same order, so they collide: round 4 deletes "b" (4
                // % 3 = 1), round 9 deletes "a". Another writer may have deleted the key just
                // before, and the call must still return 0.
                const std::string& key = keys[static_cast<size_t>(r) % keys.size()];
                const int result = r % 5 == 4 ? store.DeleteBoundDevice(key) : store.SetBoundDevice(key, textOf(w, r));
                if (result != 0) {
                    ++failures;
                }
            }
        });
    }
    std::set<std::string> seen;
    std::mutex seenMutex;
    for (int i = 0; i < kReaders; ++i) {
        threads.emplace_back([&] {
            while (!done.load()) {
                std::string info;
                std::vector<std::string> list;
                // The key may be unset or deleted at this moment, so a non-zero result here is not
                // counted as a failure.
                if (store.GetBoundDevice(keys[0], info) == 0) {
                    list.push_back(info);
                }
                if (store.GetBoundDeviceList(list) != 0) {
                    ++failures;
                }
                std::lock_guard<std::mutex> lock(seenMutex);
                seen.insert(list.begin(), list.end());
            }
        });
    }
    // The writers are the first kWriters threads. Readers loop until done is set, so joining one
    // before that would hang.
    for (int w = 0; w < kWriters; ++w) {
        threads[static_cast<size_t>(w)].join();
    }
    done = true;
    for (size_t i = kWriters; i < threads.size(); ++i) {
        threads[i].join();
    }
    Verlo::SetSink(nullptr);

    EXPECT_EQ(failures.load(), 0);
    // Holds 4 * 40 = 160 texts, including those of the delete rounds (4, 9, 14 and so on), which
    // no writer stores.
    std::set<std::string> stored;
    for (int w = 0; w < kWriters; ++w) {
        for (int r = 0; r < kRounds; ++r) {
            stored.insert(textOf(w, r));
        }
    }
    for (const auto& text : seen) {
        EXPECT_TRUE(stored.count(text)) << text;
    }
    EXPECT_TRUE(store.UnInitServer());
}

}  // namespace
