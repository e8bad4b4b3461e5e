// Crash durability: the host is killed with SIGKILL at random moments while streams of sets
// flow, and restarted, many times. This test process holds the modules that send the sets,
// several at once, on keys of all three tables; it records which sets were answered 0.
// Between the kills it reads the live file again and again: what a read finds is what a kill at
// that moment would leave, so every set answered before the read began must be in it. After
// every kill the database file as the dead host left it (with its journal, if one was left) is
// copied aside and checked: it passes SQLite's integrity check, and every set answered before
// the copy was taken is there, or overwritten by a later set of its key. A last clean run must
// hold exactly the last answered set of each key.
//
// Each key has at most one set in flight, so its sets reach the store in the order sent and
// the stored sequence number of a key never goes back by itself.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DmProtocol.h"
#include "IpcMessages.h"
#include "ServiceWorld.h"
#include "tarn_ipc/TarnIpc.h"

namespace {

constexpr int kDriverModule = 0xa00100;
constexpr int kDriverModules = 6;
constexpr int kAnswerMsgId = 0xa0f100;
// Key k lives in table k % 3 and is sent by module k / 3: each module sets keys of all tables.
constexpr int kKeys = 3 * kDriverModules;
constexpr int kKills = 60;
struct TableOfKey {
    const char* name;
    int setMsgId;
};
constexpr TableOfKey kTables[] = {{"bound_device", DM::kMsgSetBoundDevice},
                                  {"present_device", DM::kMsgSetPresentDevice},
                                  {"udid_device", DM::kMsgSetUdidDevice}};
// Rows that no set touches, so that a save is long enough to be cut in the middle.
constexpr int kFillerRows = 300;
const std::string kHostConnected = "Module " + std::to_string(DM::kDmModuleId) + " connected.";
const std::string kHostDisconnected = "Module " + std::to_string(DM::kDmModuleId) + " disconnected.";

std::string KeyName(int key)
{
    return "crash-key-" + std::to_string(key);
}

std::string RecordText(int key, int seq)
{
    nlohmann::json record {{"deviceId", KeyName(key)}, {"seq", seq}, {"pad", std::string(1200, 'p')}};
    return record.dump();
}

// What a database file held: its integrity verdict, and per key the sequence numbers of its
// rows in table order.
struct Snapshot {
    std::string integrity;
    bool cutSave = false;  // a journal was left: the kill fell inside a save
    int fillerRows = -1;
    std::array<std::vector<int>, kKeys> seqs;

    int Newest(int key) const { return seqs[key].empty() ? 0 : seqs[key].back(); }
};

// The filler count and, per key, the sequence numbers of its rows in table order.
void ReadRows(SQLite::Database& db, Snapshot& snapshot)
{
    snapshot.fillerRows = db.execAndGet("SELECT COUNT(*) FROM udid_device WHERE keyId LIKE 'filler-%'").getInt();
    for (int table = 0; table < 3; ++table) {
        SQLite::Statement rows(db,
                               std::string("SELECT keyId, deviceInfo FROM ") + kTables[table].name + " ORDER BY id");
        while (rows.executeStep()) {
            const auto record = nlohmann::json::parse(rows.getColumn(1).getString(), nullptr, false);
            for (int key = table; key < kKeys; key += 3) {
                if (rows.getColumn(0).getString() == KeyName(key)) {
                    snapshot.seqs[key].push_back(record.is_object() ? record.value("seq", -1) : -1);
                }
            }
        }
    }
}

// Reads the database file at `dbPath` as a fresh process would: a copy of the file and of its
// journal, opened read-write so that SQLite rolls back what a cut save left.
Snapshot ReadDatabase(const std::string& dbPath, const std::filesystem::path& aside)
{
    Snapshot snapshot;
    std::error_code ignored;
    std::filesystem::remove_all(aside, ignored);
    std::filesystem::create_directories(aside);
    const auto copy = aside / "DeviceManager.db";
    std::filesystem::copy_file(dbPath, copy);
    if (std::filesystem::exists(dbPath + "-journal")) {
        std::filesystem::copy_file(dbPath + "-journal", copy.string() + "-journal");
        snapshot.cutSave = true;
    }
    try {
        SQLite::Database db(copy.string(), SQLite::OPEN_READWRITE);
        snapshot.integrity = db.execAndGet("PRAGMA integrity_check").getString();
        ReadRows(db, snapshot);
    } catch (const std::exception& e) {
        snapshot.integrity = std::string("unreadable: ") + e.what();
    }
    return snapshot;
}

// Reads the live file while the host runs, as another process would: what it holds is what a
// SIGKILL at that moment would leave (a kill loses nothing that was written). Empty when the
// file stayed busy.
std::optional<Snapshot> ReadLiveDatabase(const std::string& dbPath)
{
    try {
        SQLite::Database db(dbPath, SQLite::OPEN_READONLY);
        Snapshot snapshot;
        SQLite::Transaction read(db);  // the three tables as of one moment
        snapshot.integrity = "ok";
        ReadRows(db, snapshot);
        return snapshot;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The file the host finds at its first start: the store's three tables, and filler rows.
void SeedDatabase(const std::string& dbPath)
{
    std::filesystem::create_directories(std::filesystem::path(dbPath).parent_path());
    SQLite::Database db(dbPath, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Transaction transaction(db);
    for (const char* table : {"udid_device", "present_device", "bound_device"}) {
        db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + table +
                "(id INTEGER PRIMARY KEY AUTOINCREMENT, keyId TEXT NOT NULL, deviceInfo TEXT NOT NULL);");
    }
    SQLite::Statement insert(db, "INSERT INTO udid_device (keyId, deviceInfo) VALUES(?, ?)");
    for (int row = 0; row < kFillerRows; ++row) {
        insert.bind(1, "filler-" + std::to_string(row));
        insert.bind(2, nlohmann::json {{"row", row}, {"pad", std::string(1000, 'f')}}.dump());
        insert.exec();
        insert.reset();
    }
    transaction.commit();
}

struct Answer {
    int key = 0;
    int seq = 0;
    int result = 0;
    size_t snapshotsBefore = 0;  // snapshots taken before it arrived
};

// The sending modules. Answers arrive on the IPC clients' threads; everything is under one lock.
class SetStream {
public:
    static SetStream*& Current()
    {
        static SetStream* current = nullptr;
        return current;
    }

    SetStream() = default;
    ~SetStream() { Disconnect(); }
    SetStream(const SetStream&) = delete;
    SetStream& operator=(const SetStream&) = delete;

    bool Connect()
    {
        Current() = this;
        for (int module = 0; module < kDriverModules; ++module) {
            void*& client = clients_[module];
            client = CreateIPCMessageClient(kDriverModule + module, 0, 0, DM::kDmPipeName);
            if (client == nullptr || CordaneRegisterMessageCallback(client, kAnswerMsgId, &SetStream::OnAnswer) != 0) {
                return false;
            }
        }
        return true;
    }

    void Disconnect()
    {
        for (void*& client : clients_) {
            if (client != nullptr) {
                UnRegisterMessageCallbackAllIPCMessageClient(client);
                DestoryIPCMessageClient(client);
                client = nullptr;
            }
        }
        Current() = nullptr;
    }

    // Every key sends; each answer of the key's set in flight sends the key's next one.
    void Flow()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flowing_ = true;
        for (int key = 0; key < kKeys; ++key) {
            SendLocked(key);
        }
    }

    // The host is gone: what was in flight is lost.
    void Halt()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flowing_ = false;
        inFlight_.fill(0);
    }

    // One more set per key, then waits until each is answered.
    bool SendOnceEachAndWait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        flowing_ = false;
        for (int key = 0; key < kKeys; ++key) {
            SendLocked(key);
        }
        return answered_.wait_for(lock, e2e::kPatience, [this] {
            return std::all_of(inFlight_.begin(), inFlight_.end(), [](int seq) { return seq == 0; });
        });
    }

    void AddSnapshot(const Snapshot& snapshot)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshots_.push_back(snapshot);
    }

    size_t AnswerCount() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_.size();
    }

    std::vector<Answer> Answers() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }

    int UnknownAnswers() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return unknownAnswers_;
    }

    std::vector<Snapshot> Snapshots() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return snapshots_;
    }

private:
    static void OnAnswer(CordaneIPCMessageItem* item)
    {
        DM::DeviceSetResponse response;
        response.SetResult(1);  // stays so when the payload holds no result
        response.Deserialize(std::make_shared<DM::MessageParcel>(item->msgLen, item->msgData, false));
        Current()->Record(item->syncMsgId, response.GetResult());
    }

    void Record(int seq, int result)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = keyOf_.find(seq);
        if (found == keyOf_.end()) {
            unknownAnswers_++;
            return;
        }
        const int key = found->second;
        answers_.push_back(Answer {key, seq, result, snapshots_.size()});
        // A late answer of a set sent to an earlier host changes nothing in flight now.
        if (inFlight_[key] == seq) {
            inFlight_[key] = 0;
            if (flowing_) {
                SendLocked(key);
            }
        }
        answered_.notify_all();
    }

    // The set's sequence number doubles as its synchronous-call id, which the answer echoes.
    void SendLocked(int key)
    {
        const int seq = ++lastSeq_;
        keyOf_[seq] = key;
        inFlight_[key] = seq;
        auto parcel = std::make_shared<DM::MessageParcel>(4096);
        DM::DeviceSetRequest request;
        request.SetKeyId(KeyName(key));
        request.SetDeviceInfo(RecordText(key, seq));
        request.Serialize(parcel);
        CordaneIPCMessageItem item;
        InitCordaneIPCMessageItem(&item);
        item.toModuleId = e2e::kServiceModule;
        item.msgId = kTables[key % 3].setMsgId;
        item.replyMsgId = kAnswerMsgId;
        item.syncMsgId = seq;
        item.msgData = parcel->GetData();
        item.msgLen = parcel->GetDataSize();
        // While no host is connected the item is dropped; the next Flow() sends afresh.
        CordanePostIPCMessageClient(clients_[key / 3], &item);
    }

    std::array<void*, kDriverModules> clients_ {};
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    bool flowing_ = false;
    int lastSeq_ = 0;
    std::array<int, kKeys> inFlight_ {};
    std::map<int, int> keyOf_;
    std::vector<Answer> answers_;
    std::vector<Snapshot> snapshots_;
    int unknownAnswers_ = 0;
};

// Waits until the message service has seen every host that connected go away, so that the
// next host can take the service's module id.
bool WaitHostGone(const e2e::ServiceWorld& world)
{
    const auto deadline = std::chrono::steady_clock::now() + e2e::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string log = world.ServiceLog();
        if (e2e::CountOf(log, kHostConnected) == e2e::CountOf(log, kHostDisconnected)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(CrashDurability, EveryAnsweredSetSurvivesSigkillOfTheHost)
{
    e2e::ServiceWorld world;
    ASSERT_TRUE(world.StartMessageService()) << world.ServiceLog();
    SeedDatabase(world.DeviceDbPath());

    SetStream stream;
    ASSERT_TRUE(stream.Connect());

    const unsigned seed = std::random_device {}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> killAfterUs(0, 200000);
    const auto aside = world.Scratch() / "aside";

    // Reads of the live file between the kills, each with the number of answers that had
    // arrived before it began.
    std::vector<std::pair<Snapshot, size_t>> liveReads;
    for (int kill = 0; kill < kKills; ++kill) {
        ASSERT_TRUE(world.StartHost()) << "start " << world.HostStarts() << "\n" << world.HostLog();
        stream.Flow();
        const auto killAt = std::chrono::steady_clock::now() + std::chrono::microseconds(killAfterUs(random));
        while (std::chrono::steady_clock::now() < killAt) {
            const size_t answersBefore = stream.AnswerCount();
            if (auto live = ReadLiveDatabase(world.DeviceDbPath())) {
                liveReads.emplace_back(std::move(*live), answersBefore);
            }
        }
        world.KillHost();
        stream.Halt();
        stream.AddSnapshot(ReadDatabase(world.DeviceDbPath(), aside));
        ASSERT_TRUE(WaitHostGone(world)) << world.ServiceLog();
    }

    // A last clean run: one more set per key, then a stop as a terminal would.
    ASSERT_TRUE(world.StartHost()) << world.HostLog();
    ASSERT_TRUE(stream.SendOnceEachAndWait());
    ASSERT_EQ(world.StopHost(), 0) << world.HostLog();
    stream.Disconnect();
    const Snapshot last = ReadDatabase(world.DeviceDbPath(), aside);

    const auto snapshots = stream.Snapshots();
    const auto answers = stream.Answers();
    ASSERT_EQ(snapshots.size(), static_cast<size_t>(kKills));
    EXPECT_EQ(stream.UnknownAnswers(), 0);
    EXPECT_EQ(world.ServiceLog().find("refused"), std::string::npos) << world.ServiceLog();
    for (size_t at = 0; at < snapshots.size(); ++at) {
        const Snapshot& s = snapshots[at];
        EXPECT_EQ(s.integrity, "ok") << "after kill " << at;
        EXPECT_EQ(s.fillerRows, kFillerRows) << "after kill " << at;
        for (int key = 0; key < kKeys; ++key) {
            EXPECT_LE(s.seqs[key].size(), 1u) << "after kill " << at << ", key " << key;
        }
    }

    std::array<int, kKeys> lastAnswered {};
    size_t answeredBeforeAKill = 0;
    for (const Answer& answer : answers) {
        EXPECT_EQ(answer.result, 0) << "set " << answer.seq;
        if (answer.result != 0) {
            continue;
        }
        lastAnswered[answer.key] = std::max(lastAnswered[answer.key], answer.seq);
        if (answer.snapshotsBefore < snapshots.size()) {
            ++answeredBeforeAKill;
            EXPECT_GE(snapshots[answer.snapshotsBefore].Newest(answer.key), answer.seq)
                << "set " << answer.seq << " of key " << answer.key << ", answered before kill "
                << answer.snapshotsBefore << ", is lost";
        }
    }
    // The stream did flow between the kills.
    EXPECT_GT(answeredBeforeAKill, 0u);
    // What a kill at any moment of the live reads would have left holds every set answered
    // before it.
    size_t lostInLiveReads = 0;
    for (const auto& [live, answersBefore] : liveReads) {
        for (size_t at = 0; at < answersBefore; ++at) {
            const Answer& answer = answers[at];
            if (answer.result == 0 && live.Newest(answer.key) < answer.seq) {
                if (lostInLiveReads++ == 0) {
                    ADD_FAILURE() << "set " << answer.seq << " of key " << answer.key
                                  << ", answered before a live read, is missing from the file";
                }
            }
        }
    }
    EXPECT_EQ(lostInLiveReads, 0u) << "answered sets missing, over " << liveReads.size() << " live reads";
    const auto cutSaves =
        std::count_if(snapshots.begin(), snapshots.end(), [](const Snapshot& s) { return s.cutSave; });
    std::printf("%zu sets answered before a kill, %zu answers in all, %d of %d kills inside a save, %zu live reads\n",
                answeredBeforeAKill, answers.size(), static_cast<int>(cutSaves), kKills, liveReads.size());

    EXPECT_EQ(last.integrity, "ok");
    EXPECT_EQ(last.fillerRows, kFillerRows);
    for (int key = 0; key < kKeys; ++key) {
        EXPECT_EQ(last.seqs[key], std::vector<int> {lastAnswered[key]}) << "key " << key;
    }
}

// A kill during the very first start, while the store creates "DeviceManager.db", must not
// leave a file that every later start loads as a database without tables (every set and
// delete would then answer kStatusDeleteFailed): the file is written aside and renamed into place.
TEST(CrashDurability, AKillDuringTheFirstStartLeavesAUsableStore)
{
    e2e::ServiceWorld world;
    ASSERT_TRUE(world.StartMessageService()) << world.ServiceLog();
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> killAfterUs(0, 30000);
    const auto folder = std::filesystem::path(world.DeviceDbPath()).parent_path();

    for (int attempt = 0; attempt < 30; ++attempt) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        ASSERT_TRUE(world.StartHost(false));
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs(random)));
        world.KillHost();
        ASSERT_TRUE(WaitHostGone(world)) << world.ServiceLog();

        ASSERT_TRUE(world.StartHost()) << world.HostLog();
        const e2e::PeerRun set = world.Peer({"set", "bound", "after-kill", "{}"});
        EXPECT_NE(set.out.find("result=0"), std::string::npos)
            << "attempt " << attempt << ": " << set.out << "file of "
            << std::filesystem::file_size(world.DeviceDbPath(), ignored) << " bytes";
        world.KillHost();
        ASSERT_TRUE(WaitHostGone(world)) << world.ServiceLog();
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

}  // namespace
