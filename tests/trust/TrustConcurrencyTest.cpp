// Row operations from many threads, started before Init and running while it opens the list.
#include <atomic>
#include <set>
#include <thread>

#include "TrustFixture.h"

namespace {

class TrustConcurrencyTest : public TrustFixture {};

TEST_F(TrustConcurrencyTest, RowOperationsWhileInitRuns)
{
    Verlo::SetSink([](const Verlo::LogLine&) {});
    DM::TrustDeviceListPersist list;
    constexpr int kThreads = 8;
    constexpr int kRounds = 60;
    std::atomic<int> wrong {0};
    std::atomic<bool> opened {false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string own = "d" + std::to_string(t);
            for (int r = 0; r < kRounds; ++r) {
                const std::string ext = own + "-" + std::to_string(r);
                list.InsertTrustDevice(Device("g", own, ext));
                list.InsertTrustDevice(Device("shared", "pair", ext));
                // Only this thread writes its own pair: a query sees its latest text or, before
                // Init, nothing.
                const std::string seen = list.QueryTrustDevice(Device("g", own));
                if (!seen.empty() && seen != ext) {
                    ++wrong;
                }
                if (r % 3 == 2) {
                    list.DeleteTrustDevice(Device("g", own));
                }
                list.IsTrustDeviceExist(Device("shared", "pair"));
            }
            // The last insert must meet an open list, however fast the rounds went.
            while (!opened.load()) {
                std::this_thread::yield();
            }
            list.InsertTrustDevice(Device("g", own, own + "-final"));
        });
    }
    list.Init();
    list.Init();  // a second Init replaces the database while the threads run
    opened = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);

    std::multiset<std::pair<std::string, std::string>> pairs;
    for (const auto& row : Rows()) {
        pairs.emplace(std::get<0>(row), std::get<1>(row));
    }
    // Every pair holds at most one row, whatever the interleaving of tests and inserts.
    for (const auto& pair : pairs) {
        EXPECT_EQ(pairs.count(pair), 1u) << pair.first << "/" << pair.second;
    }
    for (int t = 0; t < kThreads; ++t) {
        const std::string own = "d" + std::to_string(t);
        EXPECT_EQ(list.QueryTrustDevice(Device("g", own)), own + "-final");
    }
}

TEST_F(TrustConcurrencyTest, SimultaneousInsertsOfOnePairLeaveOneRow)
{
    Verlo::SetSink([](const Verlo::LogLine&) {});
    DM::TrustDeviceListPersist list;
    list.Init();
    constexpr int kThreads = 8;
    std::atomic<bool> go {false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int r = 0; r < 20; ++r) {
                list.InsertTrustDevice(Device("g", "same" + std::to_string(r), "t" + std::to_string(t)));
            }
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    const auto rows = Rows();
    EXPECT_EQ(rows.size(), 20u);
    std::set<std::string> devices;
    for (const auto& row : rows) {
        devices.insert(std::get<1>(row));
    }
    EXPECT_EQ(devices.size(), 20u);
}

}  // namespace
