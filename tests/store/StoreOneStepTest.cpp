// A set is one step: no query, no save and no reader of the file ever finds a stored key id
// without its record, and saves of changes that wait together are shared.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DmStatus.h"
#include "DevicePersistence.h"
#include "FaultVfs.h"
#include "LogCapture.h"
#include "StoreFixture.h"
#include "StoreTables.h"

namespace {

using DM::DevicePersistence;
using store_tables::KeysInFile;
using store_tables::kFillerRows;
using store_tables::kTables;
using store_tables::SetMember;
using store_tables::Table;

std::string KeyOf(int writer)
{
    return "key-" + std::to_string(writer);
}
std::string TextOf(int writer, int round)
{
    return "{\"w\":" + std::to_string(writer) + ",\"r\":" + std::to_string(round) + ",\"pad\":\"" +
           std::string(200, 'p') + "\"}";
}

class StoreOneStepTest : public StoreFixture {
protected:
    void SeedWithFiller() { store_tables::SeedWithFiller(DbFile()); }

    // A save logs the file's path once its change is queued for a save, before any save can
    // answer it.
    bool WaitUntilQueued(const LogCapture& log, long count) const
    {
        return store_tables::WaitForLines(log, "dbFilePath: " + DbFile(), count);
    }

    // Sets each key on a thread of its own while one save is held at the gate, and waits until
    // they are all queued behind it. Empty, with the gate opened, when they never are.
    std::vector<std::future<int>> StartQueuedSets(DevicePersistence& store, SetMember set,
                                                  const std::vector<std::string>& keys, const LogCapture& log,
                                                  FaultVfs& vfs) const
    {
        std::vector<std::future<int>> sets;
        for (const auto& key : keys) {
            sets.push_back(std::async(std::launch::async, [&store, set, key] { return (store.*set)(key, "{}"); }));
        }
        if (!WaitUntilQueued(log, static_cast<long>(keys.size()) + 1)) {
            vfs.Release();
            for (auto& pending : sets) {
                pending.wait();
            }
            sets.clear();
        }
        return sets;
    }
};

// Writers re-set their own key ids, stored once before and never deleted, on all three tables;
// readers of memory and a client reading the file after each save must find every key id,
// exactly once, in every read. Before the set was one step, a save or a query between one
// writer's delete and its add found that key missing.
TEST_F(StoreOneStepTest, EveryReadFindsEveryStoredKey)
{
    Verlo::SetSink([](const Verlo::LogLine&) {});
    SeedWithFiller();
    DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    constexpr int kWriters = 9;
    constexpr int kRounds = 60;
    for (int w = 0; w < kWriters; ++w) {
        const Table& table = kTables[w % 3];
        ASSERT_EQ((store.*table.set)(KeyOf(w), TextOf(w, 0)), 0);
    }

    std::atomic<bool> done {false};
    std::atomic<int> failedSets {0};
    std::atomic<int> missingInMemory {0};
    std::atomic<int> reads {0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            const Table& table = kTables[w % 3];
            for (int r = 1; r <= kRounds; ++r) {
                if ((store.*table.set)(KeyOf(w), TextOf(w, r)) != 0) {
                    ++failedSets;
                }
            }
        });
    }
    for (int reader = 0; reader < 3; ++reader) {
        threads.emplace_back([&] {
            while (!done.load()) {
                for (int w = 0; w < kWriters; ++w) {
                    std::string info;
                    if ((store.*kTables[w % 3].get)(KeyOf(w), info) != 0) {
                        ++missingInMemory;
                    }
                }
                std::vector<std::string> list;
                if (store.GetBoundDeviceList(list) != 0 || list.size() != kWriters / 3 + kFillerRows) {
                    ++missingInMemory;
                }
                ++reads;
            }
        });
    }
    std::vector<std::string> fileFaults;
    std::thread fileReader([&] {
        while (!done.load()) {
            try {
                for (const Table& table : kTables) {
                    const auto keys = KeysInFile(DbFile(), table.name);
                    if (keys.size() != kWriters / 3) {
                        fileFaults.push_back(std::string(table.name) + " holds " + std::to_string(keys.size()) +
                                             " rows");
                    }
                }
            } catch (const std::exception&) {
                // The file is busy while a save writes it: the next look reads it.
            }
        }
    });
    for (int w = 0; w < kWriters; ++w) {
        threads[static_cast<size_t>(w)].join();
    }
    done = true;
    for (auto& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    fileReader.join();
    Verlo::SetSink(nullptr);

    EXPECT_EQ(failedSets.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(missingInMemory.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_TRUE(fileFaults.empty()) << fileFaults.size()
                                    << " file reads saw a key missing, first: " << fileFaults.front();
    for (int w = 0; w < kWriters; ++w) {
        std::string info;
        EXPECT_EQ((store.*kTables[w % 3].get)(KeyOf(w), info), 0);
        EXPECT_EQ(info, TextOf(w, kRounds));
    }
}

// Saves copy the database while queries read it and sets change it: every query and every set
// succeeds and the database stays whole. (A copy taken beside queries on the same connection
// once zeroed pages and failed sets with SQLITE_CORRUPT.)
TEST_F(StoreOneStepTest, SavesBesideQueriesAndSetsKeepTheDatabaseWhole)
{
    Verlo::SetSink([](const Verlo::LogLine&) {});
    SeedWithFiller();
    DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    std::atomic<bool> done {false};
    std::atomic<int> failures {0};
    std::vector<std::thread> threads;
    for (int reader = 0; reader < 3; ++reader) {
        threads.emplace_back([&, reader] {
            for (int i = reader; !done.load(); i += 7) {
                std::string info;
                if (store.GetPresentDevice("filler-" + std::to_string(i % kFillerRows), info) != 0) {
                    ++failures;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; !done.load(); ++round) {
            if (store.SetBoundDevice("changing", TextOf(0, round)) != 0) {
                ++failures;
            }
        }
    });
    for (int save = 0; save < 200; ++save) {
        if (!store.UnInitServer()) {
            ++failures;
        }
    }
    done = true;
    for (auto& thread : threads) {
        thread.join();
    }
    Verlo::SetSink(nullptr);
    EXPECT_EQ(failures.load(), 0);
    SQLite::Database file(DbFile(), SQLite::OPEN_READONLY);
    EXPECT_EQ(file.execAndGet("PRAGMA integrity_check").getString(), "ok");
    EXPECT_EQ(KeysInFile(DbFile(), "bound_device"), (std::multiset<std::string> {"changing"}));
}

// One save is held open at the file while three more sets come: they wait together and one
// further save answers all of them, each with its own log lines in the usual order. A query
// during the held save answers at once.
TEST_F(StoreOneStepTest, ChangesWaitingDuringASaveShareTheNextOne)
{
    DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    ASSERT_EQ(store.SetBoundDevice("first", "{}"), 0);
    FaultVfs vfs;
    vfs.WatchFile(DbFile());
    vfs.CloseGate();
    LogCapture log;

    auto held = std::async(std::launch::async, [&] { return store.SetBoundDevice("held", "{\"h\":1}"); });
    vfs.WaitForHeld(1);
    // The save is under way: a query neither waits for it nor sees half of a set.
    auto query = std::async(std::launch::async, [&] {
        std::string info;
        return store.GetBoundDevice("held", info) == 0 && info == "{\"h\":1}";
    });
    if (query.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        vfs.Release();
        FAIL() << "a query waited for a save";
    }
    EXPECT_TRUE(query.get());

    const std::vector<std::string> waiting {"w1", "w2", "w3"};
    auto sets = StartQueuedSets(store, &DevicePersistence::SetPresentDevice, waiting, log, vfs);
    ASSERT_FALSE(sets.empty()) << "the waiting sets never queued for a save";
    vfs.Release();
    EXPECT_EQ(held.get(), 0);
    for (auto& set : sets) {
        EXPECT_EQ(set.get(), 0);
    }
    EXPECT_EQ(vfs.Opens(), 2) << "the three waiting sets share one save";
    const auto messages = log.Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Save database success."), 4);
    EXPECT_EQ(KeysInFile(DbFile(), "present_device"), (std::multiset<std::string>(waiting.begin(), waiting.end())));
    EXPECT_EQ(KeysInFile(DbFile(), "bound_device"), (std::multiset<std::string> {"first", "held"}));
}

// A save that fails fails every change that waited on it, each with its own failure lines; the
// changes stay in memory and the next successful save writes them all.
TEST_F(StoreOneStepTest, AFailedSharedSaveFailsEveryChangeThatWaitedOnIt)
{
    DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    FaultVfs vfs;
    vfs.WatchFile(DbFile());
    vfs.CloseGate();
    LogCapture log;

    auto held = std::async(std::launch::async, [&] { return store.SetUdidDevice("held", "{}"); });
    vfs.WaitForHeld(1);
    const std::vector<std::string> waiting {"w1", "w2", "w3"};
    auto sets = StartQueuedSets(store, &DevicePersistence::SetUdidDevice, waiting, log, vfs);
    ASSERT_FALSE(sets.empty()) << "the waiting sets never queued for a save";
    vfs.FailOpens(true);
    vfs.Release();
    EXPECT_EQ(held.get(), DM::kStatusSaveFailed);
    for (auto& set : sets) {
        EXPECT_EQ(set.get(), DM::kStatusSaveFailed);
    }
    EXPECT_EQ(vfs.Opens(), 2);
    auto messages = log.Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Save udid device failed."), 4);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Save database success."), 0);
    vfs.FailOpens(false);
    EXPECT_TRUE(KeysInFile(DbFile(), "udid_device").empty());

    EXPECT_TRUE(store.UnInitServer());
    EXPECT_EQ(KeysInFile(DbFile(), "udid_device"), (std::multiset<std::string> {"held", "w1", "w2", "w3"}));
}

// A set with an empty text beside a server start: the test for an open database is made under
// the lock (ThreadSanitizer finds the race otherwise).
TEST_F(StoreOneStepTest, EmptyTextSetBesideAServerStart)
{
    Verlo::SetSink([](const Verlo::LogLine&) {});
    DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    std::atomic<bool> done {false};
    std::thread setter([&] {
        while (!done.load()) {
            const int result = store.SetBoundDevice("k", "");
            EXPECT_TRUE(result == DM::kStatusAddFailed || result == DM::kStatusDeleteFailed) << result;
        }
    });
    for (int start = 0; start < 20; ++start) {
        EXPECT_TRUE(store.InitServer());
    }
    done = true;
    setter.join();
    Verlo::SetSink(nullptr);
}

}  // namespace
