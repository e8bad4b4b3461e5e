// A re-start (InitServer, InitClient, UpdateDatabaseFromDisk) discards the rows in memory and
// starts again from the file, but only after the changes made before it whose callers still
// wait: a change answered 0 is in the file, and stays in memory until the file is changed from
// outside. Before, a change that waited in the save queue across a re-start, or that took its
// count after one, was answered 0 by a save of the reloaded database, which lacked it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DevicePersistence.h"
#include "DmStatus.h"
#include "FaultVfs.h"
#include "LogCapture.h"
#include "StoreFixture.h"
#include "StoreTables.h"
#include "StoreTestHooks.h"

namespace {

using DM::DevicePersistence;
using DM::StoreTestHooks::Moment;
using store_tables::kTables;
using store_tables::RecordInFile;
using store_tables::Table;

struct Restart {
    const char* name;
    const char* firstLine;  // logged as it begins, before it waits for anything
    std::function<bool(DevicePersistence&)> run;
};

const Restart kRestarts[] = {
    {"InitServer", "Create device table.", [](DevicePersistence& store) { return store.InitServer(); }},
    {"InitClient", "Load device table.", [](DevicePersistence& store) { return store.InitClient(); }},
    {"UpdateDatabaseFromDisk", "UpdateDatabaseFromDisk.",
     [](DevicePersistence& store) {
         store.UpdateDatabaseFromDisk();
         return true;
     }},
};

std::string KeyOf(int writer)
{
    return "key-" + std::to_string(writer);
}

std::string TextOf(int writer, int round)
{
    return "{\"w\":" + std::to_string(writer) + ",\"r\":" + std::to_string(round) + ",\"pad\":\"" +
           std::string(100, 'p') + "\"}";
}

// The round of a text made by TextOf; -1 for any other text.
int RoundOf(const std::string& text)
{
    const auto at = text.find("\"r\":");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + 4));
}

// Holds the first thread that reaches one moment of the store until released, and notes every
// moment reached. Installed for its lifetime; the threads it may hold end before it does.
class MomentGate {
public:
    explicit MomentGate(Moment hold) : hold_(hold)
    {
        DM::StoreTestHooks::SetForTesting([this](Moment moment) { Reach(moment); });
    }
    ~MomentGate()
    {
        Release();
        DM::StoreTestHooks::SetForTesting(nullptr);
    }
    MomentGate(const MomentGate&) = delete;
    MomentGate& operator=(const MomentGate&) = delete;

    // Waits until a thread is held at the moment; false after 30 s without.
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; });
    }
    // Waits until `moment` has been reached or `ended` is set (followed by Poke); false after
    // 30 s without either.
    bool WaitUntilReachedOr(Moment moment, const std::atomic<bool>& ended)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return reached_.count(moment) != 0 || ended.load(); });
    }
    void Poke()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changed_.notify_all();
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    void Reach(Moment moment)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        reached_.insert(moment);
        changed_.notify_all();
        if (moment != hold_ || held_ || released_) {
            return;
        }
        held_ = true;
        changed_.wait(lock, [this] { return released_; });
    }

    const Moment hold_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<Moment> reached_;
    bool held_ = false;
    bool released_ = false;
};

class StoreRestartTest : public StoreFixture {
protected:
    // The change's record, read back from memory and from the file.
    void ExpectStored(DevicePersistence& store, const Table& table, const std::string& keyId, const std::string& text)
    {
        std::string info;
        EXPECT_EQ((store.*table.get)(keyId, info), 0) << keyId << " in memory";
        EXPECT_EQ(info, text) << keyId << " in memory";
        EXPECT_EQ(RecordInFile(DbFile(), table.name, keyId), text) << keyId << " in the file";
    }
};

// Six writers set their own key ids with rising rounds, on all three tables, while another
// thread re-starts the store again and again in its three ways. Afterwards each key id holds,
// in memory and in the file, at least the last round answered 0 (there is no other failure).
TEST_F(StoreRestartTest, SetsBesideRepeatedRestartsAreKept)
{
    Verlo::SetSink([](const Verlo::LogLine&) {});
    store_tables::SeedWithFiller(DbFile());
    DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    constexpr int kWriters = 6;
    constexpr int kRounds = 100;

    std::vector<int> lastAnswered(kWriters, 0);  // each entry written by its own writer alone
    std::atomic<int> failedSets {0};
    // The re-starts keep pace with the sets: one after each answer, so that both go on.
    std::mutex paceMutex;
    std::condition_variable paced;
    int answers = 0;
    int writing = kWriters;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            const Table& table = kTables[w % 3];
            for (int r = 1; r <= kRounds; ++r) {
                if ((store.*table.set)(KeyOf(w), TextOf(w, r)) == 0) {
                    lastAnswered[static_cast<size_t>(w)] = r;
                } else {
                    ++failedSets;
                }
                std::lock_guard<std::mutex> lock(paceMutex);
                ++answers;
                writing -= r == kRounds ? 1 : 0;
                paced.notify_all();
            }
        });
    }
    int restarts = 0;
    int failedRestarts = 0;
    for (int seen = 0;;) {
        {
            std::unique_lock<std::mutex> lock(paceMutex);
            paced.wait(lock, [&] { return answers > seen || writing == 0; });
            if (writing == 0) {
                break;
            }
            seen = answers;
        }
        if (!kRestarts[restarts % 3].run(store)) {
            ++failedRestarts;
        }
        ++restarts;
    }
    for (auto& writer : writers) {
        writer.join();
    }
    Verlo::SetSink(nullptr);

    EXPECT_GT(restarts, 0);
    EXPECT_EQ(failedRestarts, 0);
    EXPECT_EQ(failedSets.load(), 0);
    for (int w = 0; w < kWriters; ++w) {
        const Table& table = kTables[w % 3];
        std::string info;
        EXPECT_EQ((store.*table.get)(KeyOf(w), info), 0) << KeyOf(w);
        EXPECT_GE(RoundOf(info), lastAnswered[static_cast<size_t>(w)])
            << KeyOf(w) << " in memory, after " << restarts << " re-starts";
        EXPECT_GE(RoundOf(RecordInFile(DbFile(), table.name, KeyOf(w))), lastAnswered[static_cast<size_t>(w)])
            << KeyOf(w) << " in the file, after " << restarts << " re-starts";
    }
}

// A save is held inside its file write while a second change waits for the next save, and a
// re-start comes: it waits for the held save, and both changes are answered 0, are in the file
// and stay in memory.
TEST_F(StoreRestartTest, ARestartWaitsForASaveHeldInItsFileWrite)
{
    for (const Restart& restart : kRestarts) {
        SCOPED_TRACE(restart.name);
        DevicePersistence store;
        ASSERT_TRUE(store.InitServer());
        FaultVfs vfs;
        vfs.WatchFile(DbFile());
        vfs.CloseGate();
        LogCapture log;

        auto held = std::async(std::launch::async, [&] { return store.SetBoundDevice("held", "{\"h\":1}"); });
        vfs.WaitForHeld(1);
        auto waiting = std::async(std::launch::async, [&] { return store.SetUdidDevice("waiting", "{\"w\":1}"); });
        const bool queued = store_tables::WaitForLines(log, "dbFilePath: " + DbFile(), 2);
        auto restarted = std::async(std::launch::async, [&] { return restart.run(store); });
        const bool begun = store_tables::WaitForLines(log, restart.firstLine, 1);
        const bool waited = restarted.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        vfs.Release();
        ASSERT_TRUE(queued) << "the second change never queued for a save";
        ASSERT_TRUE(begun) << "the re-start never began";
        EXPECT_TRUE(waited) << "the re-start did not wait for the held save";

        EXPECT_EQ(held.get(), 0);
        EXPECT_EQ(waiting.get(), 0);
        EXPECT_TRUE(restarted.get());
        ExpectStored(store, kTables[0], "held", "{\"h\":1}");
        ExpectStored(store, kTables[2], "waiting", "{\"w\":1}");
    }
}

// A change has queued and its save is held before it copies the database, when a re-start
// comes: the re-start saves the change first, so that it is answered 0 and stays stored.
TEST_F(StoreRestartTest, ARestartSavesAQueuedChangeFirst)
{
    for (const Restart& restart : kRestarts) {
        SCOPED_TRACE(restart.name);
        DevicePersistence store;
        ASSERT_TRUE(store.InitServer());
        MomentGate gate(Moment::SaveStarting);
        auto change = std::async(std::launch::async, [&] { return store.SetPresentDevice("queued", "{\"q\":1}"); });
        ASSERT_TRUE(gate.WaitUntilHeld()) << "the change's save never started";

        std::atomic<bool> ended {false};
        auto restarted = std::async(std::launch::async, [&] {
            const bool started = restart.run(store);
            ended = true;
            gate.Poke();
            return started;
        });
        // Either the re-start turns to the waiting change first, or (the fault) it ends without it.
        const bool turned = gate.WaitUntilReachedOr(Moment::RestartSavesFirst, ended);
        gate.Release();
        ASSERT_TRUE(turned) << "the re-start neither saved first nor ended";

        EXPECT_EQ(change.get(), 0);
        EXPECT_TRUE(restarted.get());
        ExpectStored(store, kTables[1], "queued", "{\"q\":1}");
    }
}

// A re-start comes between a change's step (here a delete) and the moment its caller begins
// to wait for the save: it saves the change first, so that it is answered 0 and the record
// stays gone.
TEST_F(StoreRestartTest, ARestartBetweenAChangesStepAndItsWaitSavesItFirst)
{
    for (const Restart& restart : kRestarts) {
        SCOPED_TRACE(restart.name);
        DevicePersistence store;
        ASSERT_TRUE(store.InitServer());
        ASSERT_EQ(store.SetUdidDevice("gone", "{}"), 0);
        MomentGate gate(Moment::ChangeQueued);
        auto change = std::async(std::launch::async, [&] { return store.DeleteUdidDevice("gone"); });
        ASSERT_TRUE(gate.WaitUntilHeld()) << "the change never reached its wait";

        auto restarted = std::async(std::launch::async, [&] { return restart.run(store); });
        const bool ended = restarted.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        gate.Release();
        ASSERT_TRUE(ended) << "the re-start waited for a change held outside the store";

        EXPECT_EQ(change.get(), 0);
        EXPECT_TRUE(restarted.get());
        std::string info;
        EXPECT_EQ(store.GetUdidDevice("gone", info), DM::kStatusNoRecord);
        EXPECT_EQ(RecordInFile(DbFile(), "udid_device", "gone"), "");
    }
}

}  // namespace
