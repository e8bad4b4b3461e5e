// The service as its users meet it: the message service, the host with the library and peers,
// each a process of its own, talking over the real sockets; records read back from the files.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <ostream>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include "DmStatus.h"
#include "LogWait.h"
#include "ServiceWorld.h"

namespace {

using e2e::CountOf;
using e2e::PeerRun;

// dm-peer names this id for every answer; the reply carries it as its message id.
const std::string kAnswer = "reply msgId=0xa0f001 replyMsgId=-1 syncMsgId=5 from=" + e2e::Hex(DM::kDmModuleId) + " ";
const std::string kNotify = "notify tableType=";

// The last line of a peer's run: the status it was answered with.
std::string Result(int status)
{
    return "result=" + std::to_string(status) + "\n";
}
// A module id of the tests' own, for a test that looks for it in the host's log.
constexpr int kPeerModule = 0xa00001;
// dm-peer's exit status when the host answered with a result other than 0.
constexpr int kFailureResult = 1;
// ... and when the request was not answered.
constexpr int kNotAnswered = 3;
// Upper bound on polls for a change that has no answer (trusted-device insert and delete).
constexpr int kPolls = 500;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(world.StartMessageService()) << world.ServiceLog();
        ASSERT_TRUE(world.StartHost()) << world.HostLog();
    }

    // A clean stop, so that a sanitizer's findings at exit (leaks) fail the test too.
    void TearDown() override
    {
        if (world.HostAlive()) {
            EXPECT_EQ(world.StopHost(), 0) << world.HostLog();
        }
    }

    // The host's log once it holds this line (a line may follow the answer it concerns).
    std::string HostLogWith(const std::string& line)
    {
        return LogOnceItHolds([this] { return world.HostLog(); }, line, e2e::kPatience);
    }

    PeerRun Ask(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--sync", "5"});
        return world.Peer(args);
    }

    std::string Query(const std::string& deviceId, const std::string& groupId)
    {
        return Ask({"trust-query", deviceId, groupId, "ignored"}).out;
    }

    // Waits until a query of the pair answers with this extra information.
    bool QueryBecomes(const std::string& deviceId, const std::string& groupId, const std::string& extInfo)
    {
        for (int poll = 0; poll < kPolls; ++poll) {
            if (Query(deviceId, groupId) == kAnswer + "extInfo=" + extInfo + "\n") {
                return true;
            }
        }
        return false;
    }

    // The rows of the trusted-device list as (groupId, deviceId, extInfo), read from its file.
    std::vector<std::tuple<std::string, std::string, std::string>> TrustRows()
    {
        std::vector<std::tuple<std::string, std::string, std::string>> rows;
        SQLite::Database db(world.TrustDbPath(), SQLite::OPEN_READONLY);
        SQLite::Statement select(db, "SELECT groupId, deviceId, extInfo FROM T_TRUST_DEVICE_LIST");
        while (select.executeStep()) {
            rows.emplace_back(select.getColumn(0).getString(), select.getColumn(1).getString(),
                              select.getColumn(2).getString());
        }
        return rows;
    }

    e2e::ServiceWorld world;
};

struct TableCase {
    const char* table;
    int tableType;
};

void PrintTo(const TableCase& c, std::ostream* out)
{
    *out << c.table;
}

class DeviceTable : public EndToEnd, public ::testing::WithParamInterface<TableCase> {
protected:
    std::string Table() const { return GetParam().table; }
    std::string Notified() const { return kNotify + std::to_string(GetParam().tableType) + "\n"; }
};

TEST_P(DeviceTable, SetStoresTheRowPublishesThenAnswersTheSender)
{
    const std::string record = R"({"deviceId":"dev-1","deviceName":"Phone","seq":1})";
    const PeerRun set = Ask({"--module", e2e::Hex(kPeerModule), "set", Table(), "dev-1", record});
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(CountOf(set.out, Notified()), 1u) << set.out;
    EXPECT_EQ(CountOf(set.out, kAnswer + "result=0\n"), 1u) << set.out;

    const PeerRun read = world.Peer({"read", Table(), "dev-1"});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.out, "record " + record + "\nresult=0\n");

    // Published before the reply: the host logs the publication before it posts the answer.
    const std::string answerLine =
        "PostIpc syncMsgId:5, msgId:10547201, toModuleId:" + std::to_string(kPeerModule) + ", ret:0";
    const std::string log = HostLogWith(answerLine);
    const size_t published = log.find("NotifyClientDeviceInfoChange finished, ret: 0");
    const size_t answered = log.find(answerLine);
    ASSERT_NE(published, std::string::npos) << log;
    ASSERT_NE(answered, std::string::npos) << log;
    EXPECT_LT(published, answered);
}

TEST_P(DeviceTable, SetReplacesTheKeysRecord)
{
    ASSERT_EQ(Ask({"set", Table(), "dev-1", R"({"seq":1})"}).status, 0);
    ASSERT_EQ(Ask({"set", Table(), "dev-2", R"({"seq":2})"}).status, 0);
    const PeerRun again = Ask({"set", Table(), "dev-1", R"({"seq":3})"});
    EXPECT_EQ(CountOf(again.out, kAnswer + "result=0\n"), 1u) << again.out;

    const PeerRun list = world.Peer({"read", Table()});
    EXPECT_EQ(list.out, "record {\"seq\":2}\nrecord {\"seq\":3}\nresult=0\n");

    // An asynchronous request (syncMsgId 0) is answered with 0 there too.
    const PeerRun async = world.Peer({"set", Table(), "dev-2", R"({"seq":4})"});
    EXPECT_EQ(CountOf(async.out, "reply msgId=0xa0f001 replyMsgId=-1 syncMsgId=0 from=" + e2e::Hex(DM::kDmModuleId) +
                                     " result=0\n"),
              1u)
        << async.out;
}

TEST_P(DeviceTable, DeleteRemovesTheRowPublishesThenAnswers)
{
    ASSERT_EQ(Ask({"set", Table(), "dev-1", R"({"seq":1})"}).status, 0);
    const PeerRun del = Ask({"delete", Table(), "dev-1"});
    EXPECT_EQ(del.status, 0);
    EXPECT_EQ(CountOf(del.out, Notified()), 1u) << del.out;
    EXPECT_EQ(CountOf(del.out, kAnswer + "result=0\n"), 1u) << del.out;

    const PeerRun read = world.Peer({"read", Table(), "dev-1"});
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.out, Result(DM::kStatusNoRecord));
}

TEST_P(DeviceTable, StoreFailuresAreAnsweredWithTheirCodeAndPublishNothing)
{
    const std::string record = R"({"seq":1})";
    ASSERT_EQ(Ask({"set", Table(), "dev-1", record}).status, 0);

    const PeerRun emptyText = Ask({"set", Table(), "dev-1", ""});
    EXPECT_EQ(emptyText.status, kFailureResult);
    EXPECT_EQ(emptyText.out, kAnswer + Result(DM::kStatusAddFailed));

    const PeerRun emptyKeySet = Ask({"set", Table(), "", record});
    EXPECT_EQ(emptyKeySet.out, kAnswer + Result(DM::kStatusDeleteFailed));
    EXPECT_EQ(emptyKeySet.status, kFailureResult);
    const PeerRun emptyKeyDelete = Ask({"delete", Table(), ""});
    EXPECT_EQ(emptyKeyDelete.out, kAnswer + Result(DM::kStatusDeleteFailed));
    EXPECT_EQ(emptyKeyDelete.status, kFailureResult);

    // The refused set costs no stored data, also once a later change saves the file.
    ASSERT_EQ(Ask({"set", Table(), "dev-2", record}).status, 0);
    EXPECT_EQ(world.Peer({"read", Table(), "dev-1"}).out, "record " + record + "\nresult=0\n");
}

INSTANTIATE_TEST_SUITE_P(Tables, DeviceTable,
                         ::testing::Values(TableCase {"bound", 0}, TableCase {"present", 1}, TableCase {"udid", 2}),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.table); });

TEST_F(EndToEnd, TrustedDeviceInsertQueryDeleteReadTheWireAsDeviceGroupExtra)
{
    // Wire order: device id, group id, extra information. No answer to an insert.
    const PeerRun insert = world.Peer({"trust-insert", "dev-A", "grp-B", "ext-E"});
    EXPECT_EQ(insert.status, 0);
    EXPECT_EQ(insert.out, "");
    ASSERT_TRUE(QueryBecomes("dev-A", "grp-B", "ext-E"));
    using Row = std::tuple<std::string, std::string, std::string>;
    EXPECT_EQ(TrustRows(), (std::vector<Row> {Row {"grp-B", "dev-A", "ext-E"}}));

    // The pair the other way round is another entry, which does not exist.
    EXPECT_EQ(Query("grp-B", "dev-A"), kAnswer + "extInfo=\n");

    // A second insert of the pair updates its extra information.
    ASSERT_EQ(world.Peer({"trust-insert", "dev-A", "grp-B", "ext-D"}).status, 0);
    ASSERT_TRUE(QueryBecomes("dev-A", "grp-B", "ext-D"));
    EXPECT_EQ(TrustRows(), (std::vector<Row> {Row {"grp-B", "dev-A", "ext-D"}}));

    const PeerRun del = world.Peer({"trust-delete", "dev-A", "grp-B", "whatever"});
    EXPECT_EQ(del.status, 0);
    EXPECT_EQ(del.out, "");
    ASSERT_TRUE(QueryBecomes("dev-A", "grp-B", ""));
    EXPECT_TRUE(TrustRows().empty());
}

// An insert takes extra information of any length that fits a request; the query's answer is
// sized for it, so a text longer than the usual 1024-byte parcel still comes back whole.
TEST_F(EndToEnd, ALongExtraInformationIsAnsweredWhole)
{
    const std::string longText(2000, 'x');
    ASSERT_EQ(world.Peer({"trust-insert", "dev-A", "grp-B", longText}).status, 0);
    for (int poll = 0; poll < kPolls && TrustRows().empty(); ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(TrustRows().size(), 1u);
    EXPECT_EQ(Query("dev-A", "grp-B"), kAnswer + "extInfo=" + longText + "\n");
}

TEST_F(EndToEnd, RecordsSurviveARestartOfTheHost)
{
    const std::vector<std::string> tables {"bound", "present", "udid"};
    for (const auto& table : tables) {
        ASSERT_EQ(Ask({"set", table, "kept-" + table, R"({"table":")" + table + R"("})"}).status, 0);
    }
    ASSERT_EQ(world.Peer({"trust-insert", "dev-A", "grp-B", "ext-E"}).status, 0);
    ASSERT_TRUE(QueryBecomes("dev-A", "grp-B", "ext-E"));

    ASSERT_EQ(world.StopHost(), 0) << world.HostLog();
    ASSERT_TRUE(world.StartHost()) << world.HostLog();

    for (const auto& table : tables) {
        EXPECT_EQ(world.Peer({"read", table, "kept-" + table}).out, "record {\"table\":\"" + table + "\"}\nresult=0\n");
    }
    EXPECT_EQ(Query("dev-A", "grp-B"), kAnswer + "extInfo=ext-E\n");
    // And the restarted host serves changes.
    const PeerRun del = Ask({"delete", "bound", "kept-bound"});
    EXPECT_EQ(CountOf(del.out, kNotify + "0\n"), 1u) << del.out;
    EXPECT_EQ(CountOf(del.out, kAnswer + "result=0\n"), 1u) << del.out;
}

TEST_F(EndToEnd, SetsFromManyPeersAtOnceAreEachAnsweredAndStored)
{
    constexpr int kPeers = 8;
    std::vector<e2e::ServiceWorld::StartedPeer> started;
    for (int peer = 0; peer < kPeers; ++peer) {
        const std::string id = std::to_string(peer);
        started.push_back(world.StartPeer({"--module", std::to_string(0xa00010 + peer), "--sync", "5", "set", "bound",
                                           "many-" + id, R"({"peer":)" + id + "}"}));
    }
    for (const auto& peer : started) {
        const PeerRun run = e2e::ServiceWorld::Finish(peer);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(CountOf(run.out, kAnswer + "result=0\n"), 1u) << run.out;
    }
    for (int peer = 0; peer < kPeers; ++peer) {
        const std::string id = std::to_string(peer);
        EXPECT_EQ(world.Peer({"read", "bound", "many-" + id}).out, "record {\"peer\":" + id + "}\nresult=0\n");
    }
}

// A second host for the same database ends at once, before it loads the store or joins the
// service: it can never take the service's module id from the first one, not even while the
// message service restarts, nor save a stale copy over what the first one answered.
TEST_F(EndToEnd, ASecondHostEndsAtOnceAndTheFirstKeepsServing)
{
    ChildProcess second;
    const std::string secondLog = (world.Scratch() / "second-host.log").string();
    ASSERT_TRUE(second.Start(DM_HOST_BINARY, {}, secondLog));
    const pid_t secondPid = second.Pid();
    const auto deadline = std::chrono::steady_clock::now() + e2e::kPatience;
    while (!e2e::IsZombie(secondPid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool ended = e2e::IsZombie(secondPid);
    if (!ended) {
        second.Signal(SIGKILL);
    }
    const int status = second.Wait();
    ASSERT_TRUE(ended) << "the second host kept running:\n" << e2e::ReadText(secondLog);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string log = e2e::ReadText(secondLog);
    EXPECT_NE(log.find("dm-host cannot start: another host serves this database: " + world.DeviceDbPath() +
                       ".host.lock is held by pid " + std::to_string(world.HostPid())),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Init DeviceDataMgr."), std::string::npos) << log;
    EXPECT_EQ(log.find(e2e::kHostReady), std::string::npos) << log;
    const std::string hostConnected = "Module " + std::to_string(DM::kDmModuleId) + " connected.";
    EXPECT_EQ(CountOf(world.ServiceLog(), hostConnected), 1u) << world.ServiceLog();

    ASSERT_EQ(CountOf(Ask({"set", "bound", "answered", R"({"seq":1})"}).out, kAnswer + "result=0\n"), 1u);

    // The first host serves on across a restart of the message service.
    world.KillMessageService();
    ASSERT_TRUE(world.StartMessageService()) << world.ServiceLog();
    // Until the host is back on the new service; a set sent before that gets no answer.
    PeerRun after;
    const auto served = std::chrono::steady_clock::now() + e2e::kPatience;
    while (after.status != 0 && std::chrono::steady_clock::now() < served) {
        after = Ask({"--timeout", "1000", "set", "bound", "after-restart", R"({"seq":2})"});
    }
    EXPECT_EQ(after.status, 0) << world.HostLog();
    EXPECT_EQ(CountOf(after.out, kAnswer + "result=0\n"), 1u) << after.out;
    EXPECT_EQ(world.Peer({"read", "bound", "answered"}).out, "record {\"seq\":1}\nresult=0\n");
    EXPECT_EQ(world.Peer({"read", "bound", "after-restart"}).out, "record {\"seq\":2}\nresult=0\n");
    EXPECT_EQ(world.HostLog().find("is taken by another connection"), std::string::npos) << world.HostLog();
}

// A request item without payload.
struct EmptyCase {
    const char* name;
    int msgId;
    bool answered;  // with kStatusUnreadable; else dropped with these log lines
    const char* logged;
};

void PrintTo(const EmptyCase& c, std::ostream* out)
{
    *out << c.name;
}

class EmptyPayload : public EndToEnd, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyPayload, IsAnsweredAsUnreadableOrDropped)
{
    const EmptyCase& c = GetParam();
    const PeerRun run = world.Peer({"--sync", "5", "--timeout", "300", "raw", e2e::Hex(c.msgId), ""});
    const std::string log = HostLogWith(c.answered ? "Set device message is null." : c.logged);
    if (c.answered) {
        EXPECT_EQ(run.status, kFailureResult);
        EXPECT_EQ(run.out, kAnswer + Result(DM::kStatusUnreadable));
        EXPECT_NE(log.find("Set device message is null."), std::string::npos) << log;
    } else {
        EXPECT_EQ(run.status, kNotAnswered);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(log.find("Parse trust device message is null."), std::string::npos) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    // Nothing reached a store.
    EXPECT_EQ(log.find("Delete dbTblName"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, EmptyPayload,
    ::testing::Values(EmptyCase {"SetBound", DM::kMsgSetBoundDevice, true, ""},
                      EmptyCase {"DeleteBound", DM::kMsgDeleteBoundDevice, true, ""},
                      EmptyCase {"SetPresent", DM::kMsgSetPresentDevice, true, ""},
                      EmptyCase {"DeletePresent", DM::kMsgDeletePresentDevice, true, ""},
                      EmptyCase {"SetUdid", DM::kMsgSetUdidDevice, true, ""},
                      EmptyCase {"DeleteUdid", DM::kMsgDeleteUdidDevice, true, ""},
                      EmptyCase {"InsertTrust", DM::kMsgInsertTrustDevice, false, "Parse insert trust device failed."},
                      EmptyCase {"DeleteTrust", DM::kMsgDeleteTrustDevice, false, "Parse delete trust device failed."},
                      EmptyCase {"QueryTrust", DM::kMsgQueryTrustDevice, false, "Parse query trust device failed."}),
    [](const ::testing::TestParamInfo<EmptyCase>& info) { return std::string(info.param.name); });

// A damaged payload, as hex bytes, and what a set of a bound device answers to it.
struct DamagedCase {
    const char* name;
    const char* hex;
    int setResult;
};

void PrintTo(const DamagedCase& c, std::ostream* out)
{
    *out << c.name;
}

class DamagedPayload : public EndToEnd, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedPayload, NeverHurtsTheHost)
{
    const DamagedCase& c = GetParam();
    // The set's key id (and text) read as empty: nothing is stored, nothing published.
    const PeerRun set = Ask({"raw", e2e::Hex(DM::kMsgSetBoundDevice), c.hex});
    EXPECT_EQ(set.out, kAnswer + Result(c.setResult));

    for (const int msgId : {DM::kMsgDeleteBoundDevice, DM::kMsgSetPresentDevice, DM::kMsgDeletePresentDevice,
                            DM::kMsgSetUdidDevice, DM::kMsgDeleteUdidDevice, DM::kMsgQueryTrustDevice}) {
        // Answered, with whatever result the damage gives.
        const int status = Ask({"--linger", "0", "raw", e2e::Hex(msgId), c.hex}).status;
        EXPECT_TRUE(status == 0 || status == kFailureResult) << msgId << ": " << status;
    }
    for (const int msgId : {DM::kMsgInsertTrustDevice, DM::kMsgDeleteTrustDevice}) {
        Ask({"--timeout", "50", "--linger", "0", "raw", e2e::Hex(msgId), c.hex});
    }

    ASSERT_TRUE(world.HostAlive()) << world.HostLog();
    const PeerRun good = Ask({"set", "bound", "after", R"({"ok":true})"});
    EXPECT_EQ(CountOf(good.out, kNotify + "0\n"), 1u) << good.out;
    EXPECT_EQ(CountOf(good.out, kAnswer + "result=0\n"), 1u) << good.out;
    EXPECT_EQ(world.Peer({"read", "bound", "after"}).out, "record {\"ok\":true}\nresult=0\n");
    EXPECT_EQ(world.StopHost(), 0) << world.HostLog();
}

INSTANTIATE_TEST_SUITE_P(Payloads, DamagedPayload,
                         ::testing::Values(
                             // A length beyond the bytes that follow.
                             DamagedCase {"LyingLength", "64000000616263", DM::kStatusDeleteFailed},
                             DamagedCase {"HugeLength", "ffffff7f6b6579", DM::kStatusDeleteFailed},
                             DamagedCase {"NegativeLength", "ffffffff41424344", DM::kStatusDeleteFailed},
                             // A whole key id, then a text cut short: the key id stays, the text reads empty.
                             DamagedCase {"TruncatedText", "030000006b65790a0000007b2261", DM::kStatusAddFailed},
                             DamagedCase {"TruncatedLength", "030000006b65790a00", DM::kStatusAddFailed},
                             DamagedCase {"OneByte", "01", DM::kStatusDeleteFailed}),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
