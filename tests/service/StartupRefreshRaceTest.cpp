// The start-up refresh reads the present devices once and resets each one afterwards, while
// peers' requests are already served. A peer's set answered 0 between the read and that
// device's reset is newer than the refresh's copy: the reset must leave it as it is. Before,
// the reset wrote the copy read at the start over it, in memory and in the file.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DmProtocol.h"
#include "DmStatus.h"
#include "ServiceFixture.h"
#include "StoreTestHooks.h"

namespace {

using DM::StoreTestHooks::Moment;

constexpr int kDevices = 200;
constexpr int kLaterRounds = 3;

std::string Key(int device)
{
    return "p" + std::to_string(device);
}

std::string OldText(int device)
{
    return "{\"deviceId\":\"" + Key(device) + "\",\"devName\":\"old\",\"isConnected\":1}";
}

std::string NewText(int device, int round)
{
    return "{\"deviceId\":\"" + Key(device) + "\",\"devName\":\"NEW" + std::to_string(round) + "\",\"isConnected\":1}";
}

// The newest record of the key id in the file's present table; empty when it has none.
std::string PresentRecordInFile(const std::string& path, const std::string& keyId)
{
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    SQLite::Statement rows(db, "SELECT deviceInfo FROM present_device WHERE keyId = ? ORDER BY id DESC LIMIT 1");
    rows.bind(1, keyId);
    return rows.executeStep() ? rows.getColumn(0).getString() : std::string();
}

class StartupRefreshRaceTest : public ServiceFixture {
protected:
    void TearDown() override
    {
        DM::StoreTestHooks::SetForTesting(nullptr);
        Service().UnInit();
    }

    // The file an earlier run left: the store's three tables, kDevices connected present devices.
    void SeedFile()
    {
        std::filesystem::create_directories(std::filesystem::path(DbFile()).parent_path());
        SQLite::Database db(DbFile(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        SQLite::Transaction transaction(db);
        for (const char* table : {"udid_device", "present_device", "bound_device"}) {
            db.exec(std::string("CREATE TABLE ") + table +
                    "(id INTEGER PRIMARY KEY AUTOINCREMENT, keyId TEXT NOT NULL, deviceInfo TEXT NOT NULL);");
        }
        SQLite::Statement insert(db, "INSERT INTO present_device (keyId, deviceInfo) VALUES (?, ?)");
        for (int device = 0; device < kDevices; ++device) {
            insert.bind(1, Key(device));
            insert.bind(2, OldText(device));
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    }

    // A change request (a set, unless changed) as the IPC library hands it to the handler,
    // answered with `replyId`.
    static CordaneIPCMessageItem SetItem(std::string& payload, int replyId)
    {
        CordaneIPCMessageItem item {};
        item.toModuleId = DM::kDmModuleId;
        item.fromModuleId = kPeer;
        item.msgId = DM::kMsgSetPresentDevice;
        item.replyMsgId = replyId;
        item.msgLen = static_cast<int32_t>(payload.size());
        item.msgData = payload.data();
        return item;
    }

    // The records of the key id in the service's memory, read through the exported get handler.
    std::vector<std::string> InMemory(const std::string& keyId)
    {
        FakeIpc::Reset();
        auto get = Item(0, KeyRequest(keyId));
        DM::DeviceDataMgr::GetPresentDevice(&get);
        const auto response = Read<DM::DeviceGetResponse>(FakeIpc::SentItems().at(0));
        return response.GetResult() == 0 ? response.GetDeviceInfoList() : std::vector<std::string> {};
    }
};

// The refresh is held right after its first reset, until the peers have changed every other
// device; then it goes on with the copy it read, while the peers go on setting.
TEST_F(StartupRefreshRaceTest, SetsAnsweredDuringTheRefreshAreKept)
{
    SeedFile();
    const std::thread::id host = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    bool hostHeld = false;
    bool heldOnce = false;
    int peerChanges = 0;
    DM::StoreTestHooks::SetForTesting([&](Moment moment) {
        std::unique_lock<std::mutex> lock(mutex);
        if (std::this_thread::get_id() != host) {
            if (moment == Moment::ChangeQueued) {
                ++peerChanges;
                changed.notify_all();
            }
            return;
        }
        if (moment == Moment::SaveStarting && !heldOnce) {
            heldOnce = hostHeld = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return peerChanges >= kDevices - 1; });
            hostHeld = false;
        }
    });

    std::atomic<bool> initDone {false};
    std::atomic<int> nextReplyId {0x100000};
    // Per device (1 to kDevices - 1), the reply id and text of each set (empty: a delete), in
    // the order made. Each
    // device has a peer of its own (a set waits for its save, and the held refresh holds the
    // save), so its last set is well defined.
    std::vector<std::vector<std::pair<int, std::string>>> sets(kDevices);
    std::vector<std::thread> peers;
    for (int device = 1; device < kDevices; ++device) {
        peers.emplace_back([&, device] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return hostHeld; })) {
                    return;
                }
            }
            if (device % 10 == 0) {  // deleted: the refresh must not bring it back
                DM::DeviceDeleteRequest request;
                request.SetKeyId(Key(device));
                std::string payload = Bytes(request);
                const int replyId = nextReplyId.fetch_add(1);
                auto item = SetItem(payload, replyId);
                item.msgId = DM::kMsgDeletePresentDevice;
                DM::DeviceDataMgr::DeletePresentDevice(&item);
                sets[device].emplace_back(replyId, std::string());
                return;
            }
            for (int round = 0; round <= kLaterRounds && (round == 0 || !initDone.load()); ++round) {
                std::string text = NewText(device, round);
                DM::DeviceSetRequest request;
                request.SetKeyId(Key(device));
                request.SetDeviceInfo(text);
                std::string payload = Bytes(request);
                const int replyId = nextReplyId.fetch_add(1);
                auto item = SetItem(payload, replyId);
                DM::DeviceDataMgr::SetPresentDevice(&item);
                sets[device].emplace_back(replyId, text);
            }
        });
    }
    Service().Init();
    initDone = true;
    for (auto& peer : peers) {
        peer.join();
    }
    DM::StoreTestHooks::SetForTesting(nullptr);
    ASSERT_TRUE(heldOnce) << "the refresh saved nothing";

    std::map<int, int> results;  // reply id -> answered result
    for (const auto& sent : FakeIpc::SentItems()) {
        if (sent.kind == FakeIpc::Sent::Post && sent.item.msgId >= 0x100000) {
            results[sent.item.msgId] = Read<DM::DeviceSetResponse>(sent).GetResult();
        }
    }
    for (int device = 1; device < kDevices; ++device) {
        ASSERT_FALSE(sets[device].empty()) << Key(device) << " was never set";
        const auto& [replyId, text] = sets[device].back();
        ASSERT_EQ(results.count(replyId), 1u) << Key(device) << ": no answer";
        EXPECT_EQ(results[replyId], 0) << Key(device);
        if (results[replyId] != 0) {
            continue;
        }
        const std::vector<std::string> expected = text.empty() ? std::vector<std::string> {} : std::vector {text};
        EXPECT_EQ(InMemory(Key(device)), expected) << Key(device) << " in memory";
        EXPECT_EQ(PresentRecordInFile(DbFile(), Key(device)), text) << Key(device) << " in the file";
    }
    // The device no peer touched is reset as before.
    const std::string reset = "{\"devName\":\"old\",\"deviceId\":\"p0\",\"isConnected\":0}";
    EXPECT_EQ(InMemory(Key(0)), std::vector<std::string> {reset});
    EXPECT_EQ(PresentRecordInFile(DbFile(), Key(0)), reset);
}

}  // namespace
