// A client process holds its own copy of the database file, loaded when it started. Before, its
// set or delete saved that copy over the file: what a server (or another client) had answered
// since was gone from the file, and a server's next save then dropped the client's change. Now a
// client's change is refused (-4994) while a server holds the file, and with no server it is made
// on a fresh load of the file under the file's lock.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DevicePersistence.h"
#include "DmStatus.h"
#include "Forked.h"
#include "LogCapture.h"
#include "StoreFixture.h"
#include "StoreTables.h"
#include "StoreTestHooks.h"

namespace {

using DM::DevicePersistence;
using store_tables::KeysInFile;

std::string Count(const LogCapture& log, const std::string& message)
{
    const auto messages = log.Messages();
    return std::to_string(std::count(messages.begin(), messages.end(), message));
}

class ClientChangeTest : public StoreFixture {
protected:
    // A file left by a server that has ended: its lock is free.
    void SeedAndStop(const std::string& keyId, const std::string& text)
    {
        DevicePersistence server;
        ASSERT_TRUE(server.InitServer());
        ASSERT_EQ(server.SetBoundDevice(keyId, text), 0);
    }
};

TEST_F(ClientChangeTest, RefusedWhileAServerServesTheFile)
{
    DevicePersistence server;
    ASSERT_TRUE(server.InitServer());
    ASSERT_EQ(server.SetBoundDevice("k1", "one"), 0);
    const std::string dbFile = DbFile();
    Forked client([&dbFile](Forked& self) -> std::string {
        DevicePersistence copy;
        if (!copy.InitClient()) {
            return "client start failed";
        }
        self.Tell();
        if (!self.AwaitGo()) {
            return "no go";
        }
        LogCapture log;
        const int set = copy.SetBoundDevice("fromclient", "client");
        const int deleted = copy.DeleteBoundDevice("k1");
        std::string k1;
        std::string fromClient = "none";
        const int getK1 = copy.GetBoundDevice("k1", k1);
        copy.GetBoundDevice("fromclient", fromClient);
        return "set=" + std::to_string(set) + " delete=" + std::to_string(deleted) + " k1=" + std::to_string(getK1) +
               ":" + k1 + " fromclient=" + fromClient +
               " served-lines=" + Count(log, "Database is served by another process: " + dbFile);
    });
    ASSERT_TRUE(client.AwaitTold());
    ASSERT_EQ(server.SetBoundDevice("k2", "two"), 0);  // after the client's load

    // The file holds the server's answered changes at every moment while the client tries.
    std::atomic<bool> stop {false};
    std::vector<std::multiset<std::string>> wrong;
    std::thread watcher([&] {
        while (!stop.load()) {
            try {
                const auto keys = KeysInFile(dbFile, "bound_device");
                if (keys != std::multiset<std::string> {"k1", "k2"}) {
                    wrong.push_back(keys);
                }
            } catch (const std::exception&) {
                // the file busy with a save for a moment
            }
        }
    });
    client.Go();
    const std::string result = client.Result();
    stop = true;
    watcher.join();
    EXPECT_EQ(result, "set=-4994 delete=-4994 k1=0:one fromclient=none served-lines=2");
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " reads of the file lacked a change the server answered";
    EXPECT_EQ(KeysInFile(dbFile, "bound_device"), (std::multiset<std::string> {"k1", "k2"}));
    std::string info;
    EXPECT_EQ(server.GetBoundDevice("fromclient", info), DM::kStatusNoRecord);
}

TEST_F(ClientChangeTest, TwoClientsWithNoServerKeepEachOthersChanges)
{
    SeedAndStop("base", "seed");
    constexpr int kSets = 20;
    const auto body = [](const std::string& name) {
        return [name](Forked& self) -> std::string {
            DevicePersistence copy;
            if (!copy.InitClient()) {
                return "client start failed";
            }
            self.Tell();
            std::string results;
            for (int round = 0; round < 1 + kSets; ++round) {
                // The first change of each is made in turn, both copies loaded before either;
                // the others at the same time.
                if (round == 0 && !self.AwaitGo()) {
                    return "no go";
                }
                results += std::to_string(copy.SetBoundDevice(name + "-" + std::to_string(round), name)) + " ";
                if (round == 0) {
                    self.Tell();
                    if (!self.AwaitGo()) {
                        return "no go";
                    }
                }
            }
            return results;
        };
    };
    Forked a(body("a"));
    Forked b(body("b"));
    ASSERT_TRUE(a.AwaitTold());
    ASSERT_TRUE(b.AwaitTold());
    a.Go();
    ASSERT_TRUE(a.AwaitTold());
    b.Go();
    ASSERT_TRUE(b.AwaitTold());
    a.Go();
    b.Go();
    std::string allZero;
    for (int round = 0; round < 1 + kSets; ++round) {
        allZero += "0 ";
    }
    EXPECT_EQ(a.Result(), allZero);
    EXPECT_EQ(b.Result(), allZero);
    std::multiset<std::string> expected {"base"};
    for (int round = 0; round < 1 + kSets; ++round) {
        expected.insert("a-" + std::to_string(round));
        expected.insert("b-" + std::to_string(round));
    }
    EXPECT_EQ(KeysInFile(DbFile(), "bound_device"), expected);
}

TEST_F(ClientChangeTest, AServerStartWaitsForAClientChangeUnderWay)
{
    SeedAndStop("base", "seed");
    Forked client([](Forked& self) -> std::string {
        DevicePersistence copy;
        if (!copy.InitClient()) {
            return "client start failed";
        }
        // Held once the change is made and before its save, the file's lock taken: the parent
        // starts its server now.
        DM::StoreTestHooks::SetForTesting([&self](DM::StoreTestHooks::Moment moment) {
            if (moment == DM::StoreTestHooks::Moment::ChangeQueued) {
                self.Tell();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        const int set = copy.SetBoundDevice("fromclient", "client");
        DM::StoreTestHooks::SetForTesting(nullptr);
        return "set=" + std::to_string(set);
    });
    ASSERT_TRUE(client.AwaitTold());
    DevicePersistence server;
    LogCapture log;
    EXPECT_TRUE(server.InitServer());
    EXPECT_EQ(client.Result(), "set=0");
    std::string info;
    EXPECT_EQ(server.GetBoundDevice("fromclient", info), 0);
    EXPECT_EQ(info, "client");
    EXPECT_EQ(server.GetBoundDevice("base", info), 0);
    EXPECT_FALSE(log.Contains("Database is served by another process: " + DbFile()));
}

}  // namespace
