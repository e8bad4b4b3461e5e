/*
 * Drives the trusted-device list against a real SQLite file in the test's own folder and compares
 * what calls return, which rows a second connection reads, and which log lines appear. The usual
 * path is to build a list, call Init, clear the log where only the next call's lines matter, then
 * act and compare. Log texts, levels and their order are matched literally, so rewording a message
 * in the list fails tests here. The later tests break the path, the folder, the file or its lock,
 * and expect empty answers instead of exceptions.
 */
#include <filesystem>
#include <fstream>

#include "BasicCommonUtils.h"
#include "TrustFixture.h"

namespace {

class TrustDeviceListTest : public TrustFixture {};

TEST_F(TrustDeviceListTest, InitOpensTheFileAndCreatesTheTable)
{
    DM::TrustDeviceListPersist list;
    list.Init();
    const auto lines = logs.Lines();
    // Stops the test on a wrong count, because the checks below index the first three lines
    // directly.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "Init trust device list database enter.");
    EXPECT_EQ(lines[0].level, 5);
    EXPECT_EQ(lines[1].message, "devListFilePath:" + ListFile());
    EXPECT_EQ(lines[1].level, 3);
    EXPECT_EQ(lines[2].message, "Init trust device list database end.");
    EXPECT_EQ(lines[2].level, 5);
    for (const auto& line : lines) {
        EXPECT_EQ(line.type, 3);
        EXPECT_EQ(line.domain, 0xd009001u);
        EXPECT_EQ(line.tag, "[DMData]");
    }
    // Reading needs both the file and the table, since the second connection opens read-only and
    // creates neither. An empty result therefore also proves that Init made them.
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(list.GetDevListFilePath(), ListFile());
}

TEST_F(TrustDeviceListTest, InsertOfAnExistingPairUpdatesIt)
{
    DM::TrustDeviceListPersist list;
    list.Init();
    list.InsertTrustDevice(Device("g", "d", "e1"));
    EXPECT_EQ(logs.Find("Insert trust device success, groupId: g, deviceId: d").level, 5);
    // Cleared so that the comparison below sees the second insert alone: it must log one update
    // line and no insert line.
    logs.Clear();
    list.InsertTrustDevice(Device("g", "d", "e2"));
    EXPECT_EQ(Rows(), (std::vector<Row> {{"g", "d", "e2"}}));
    EXPECT_EQ(logs.Messages(), std::vector<std::string> {"Update trust device sucess, groupId: g, deviceId: d"});
    EXPECT_EQ(logs.Lines()[0].level, 3);
    EXPECT_TRUE(list.IsTrustDeviceExist(Device("g", "d")));
    EXPECT_EQ(list.QueryTrustDevice(Device("g", "d")), "e2");
}

TEST_F(TrustDeviceListTest, PairsCompareExactly)
{
    DM::TrustDeviceListPersist list;
    list.Init();
    list.InsertTrustDevice(Device("g", "d1", "e"));
    // Each pair differs from g/d1 only in the case of one letter or in one trailing blank, so a
    // column collation that ignores either would match it and fail here.
    for (const auto& other : {Device("G", "d1"), Device("g", "D1"), Device("g ", "d1"), Device("g", "d1 ")}) {
        EXPECT_FALSE(list.IsTrustDeviceExist(other));
        EXPECT_EQ(list.QueryTrustDevice(other), "");
        list.DeleteTrustDevice(other);
        // Deleting and updating near misses must leave the stored row as it is; the final row
        // check would show it missing or with the text "changed".
        list.UpdateTrustDevice(Device(other.groupId, other.deviceId, "changed"));
    }
    // G/d1 is a new pair, so this insert must add a second row and not update the first.
    list.InsertTrustDevice(Device("G", "d1", "upper"));
    EXPECT_EQ(Rows(), (std::vector<Row> {{"g", "d1", "e"}, {"G", "d1", "upper"}}));
}

TEST_F(TrustDeviceListTest, IdsAreStoredAndMatchedAsTheyAre)
{
    DM::TrustDeviceListPersist list;
    list.Init();
    // The seven pairs are all distinct, so each insert adds a row. The explicit lengths 10 and 3
    // keep the embedded nul characters; without them the strings would end at the first nul.
    const std::vector<TrustDevice> devices = {
        Device("it's", "o'clock", "a'b"),
        Device("group with blanks", " device ", "  "),
        Device("g", "x' OR '1'='1", "quoted"),
        Device("'); DROP TABLE T_TRUST_DEVICE_LIST; --", "d", "drop"),
        Device("%s%d%n", "\xE8\xAE\xBE\xE5\xA4\x87", "{\"k\":\"v\"}"),
        Device("", "", ""),
        Device(std::string("nul\0inside", 10), "d", std::string("e\0e", 3)),
    };
    for (const auto& device : devices) {
        list.InsertTrustDevice(device);
    }
    // Also shows that the table outlived the id holding SQL text: ids must reach SQLite as bound
    // values, not as part of the statement.
    ASSERT_EQ(Rows().size(), devices.size());
    for (const auto& device : devices) {
        // The entry with empty texts needs this check, because its query answers "" just as a
        // missing row would.
        EXPECT_TRUE(list.IsTrustDeviceExist(device));
        EXPECT_EQ(list.QueryTrustDevice(device), device.extInfo);
    }
    // The injection look-alike matches only itself.
    EXPECT_FALSE(list.IsTrustDeviceExist(Device("g", "anything")));
    EXPECT_EQ(list.QueryTrustDevice(Device("g", "x' OR '1'='1")), "quoted");
    for (const auto& device : devices) {
        list.DeleteTrustDevice(device);
    }
    EXPECT_TRUE(Rows().empty());
    // The percent signs come out unchanged, so ids must be passed to the log as arguments and
    // never serve as its format string.
    EXPECT_TRUE(logs.Contains("Insert trust device success, groupId: %s%d%n, deviceId: \xE8\xAE\xBE\xE5\xA4\x87"));
}

TEST_F(TrustDeviceListTest, OperationsOnAPairWithoutRows)
{
    DM::TrustDeviceListPersist list;
    list.Init();
    // A row of another pair that must survive; a delete or update with too wide a condition would
    // change it.
    list.InsertTrustDevice(Device("other", "row", "keep"));
    logs.Clear();

    // Finding no row is not a failure: the answer is empty and the success line is still logged.
    EXPECT_EQ(list.QueryTrustDevice(Device("g", "d")), "");
    EXPECT_EQ(logs.Messages(), std::vector<std::string> {"Query trust device sucess, groupId: g, deviceId: d"});

    logs.Clear();
    list.DeleteTrustDevice(Device("g", "d"));
    // The number of affected rows is logged first, at level 5, then the success line at level 3,
    // even when that number is 0.
    EXPECT_EQ(logs.Messages(), (std::vector<std::string> {"Delete trust device item 0.",
                                                          "Delete trust device success, groupId: g, deviceId: d"}));
    EXPECT_EQ(logs.Lines()[0].level, 5);
    EXPECT_EQ(logs.Lines()[1].level, 3);

    logs.Clear();
    // An update never adds the missing pair, unlike an insert, which updates an existing one.
    list.UpdateTrustDevice(Device("g", "d", "e"));
    EXPECT_EQ(logs.Messages(), (std::vector<std::string> {"Update trust device item 0.",
                                                          "Update trust device sucess, groupId: g, deviceId: d"}));
    EXPECT_EQ(Rows(), (std::vector<Row> {{"other", "row", "keep"}}));
}

TEST_F(TrustDeviceListTest, SeveralRowsOfOnePair)
{
    DM::TrustDeviceListPersist list;
    list.Init();
    // Written past the list, because InsertTrustDevice would turn the second g/d row into an
    // update. This works only while the table has no unique key on the pair.
    AddRawRow("g", "d", "first");
    AddRawRow("x", "y", "other");
    AddRawRow("g", "d", "second");
    EXPECT_TRUE(list.IsTrustDeviceExist(Device("g", "d")));
    // With several rows the last one in row order wins: "second", not "first".
    EXPECT_EQ(list.QueryTrustDevice(Device("g", "d")), "second");
    list.UpdateTrustDevice(Device("g", "d", "both"));
    // Both g/d rows change in place, so the row of x/y stays between them.
    EXPECT_EQ(Rows(), (std::vector<Row> {{"g", "d", "both"}, {"x", "y", "other"}, {"g", "d", "both"}}));
    list.DeleteTrustDevice(Device("g", "d"));
    EXPECT_EQ(Rows(), (std::vector<Row> {{"x", "y", "other"}}));
}

// Before Init, and after an Init that found no path, the list is closed: nothing is opened,
// created or changed, and the answers are those of an empty list.
TEST_F(TrustDeviceListTest, ClosedListChangesNothing)
{
    struct Case {
        const char* name;
        bool runInit;
    };
    for (const Case& c : {Case {"before Init", false}, Case {"Init without a path", true}}) {
        SCOPED_TRACE(c.name);
        BasicCommonUtils::TestHooks hooks;
        // Makes the path lookup fail during Init. The case that skips Init sets the same hook but
        // does not depend on it.
        hooks.failUserDefinePath = true;
        BasicCommonUtils::SetHooksForTesting(hooks);
        logs.Clear();
        DM::TrustDeviceListPersist list;
        if (c.runInit) {
            list.Init();
            EXPECT_EQ(logs.Messages(), (std::vector<std::string> {"Init trust device list database enter.",
                                                                  "Get curr user path failed.", "devListFilePath:"}));
            EXPECT_EQ(logs.Find("Get curr user path failed.").level, 6);
        }
        // The path can be found again from here on. A list that tried to open itself on first use
        // would now succeed and create the file, which the existence check below would catch.
        BasicCommonUtils::ClearHooksForTesting();
        list.InsertTrustDevice(Device("g", "d", "e"));
        list.UpdateTrustDevice(Device("g", "d", "e"));
        list.DeleteTrustDevice(Device("g", "d"));
        EXPECT_FALSE(list.IsTrustDeviceExist(Device("g", "d")));
        EXPECT_EQ(list.QueryTrustDevice(Device("g", "d")), "");
        EXPECT_FALSE(std::filesystem::exists(ListFile()));
        EXPECT_FALSE(logs.Contains("Insert trust device success, groupId: g, deviceId: d"));
        EXPECT_FALSE(logs.Contains("Query trust device sucess, groupId: g, deviceId: d"));
        EXPECT_TRUE(logs.Contains("Trust device list is not open, InsertTrustDevice skipped."));
    }
}

TEST_F(TrustDeviceListTest, FolderThatCannotBeMadeLeavesTheListClosed)
{
    // No folder can be created below a regular file, whatever rights the test runs with, so this
    // failure does not depend on permissions.
    std::ofstream(dataHome / "plain-file") << "x";
    ::setenv("XDG_DATA_HOME", (dataHome / "plain-file").c_str(), 1);
    DM::TrustDeviceListPersist list;
    list.Init();
    EXPECT_EQ(logs.Find("Create curr user path failed.").level, 6);
    EXPECT_TRUE(logs.Contains("devListFilePath:"));
    EXPECT_FALSE(logs.Contains("Init trust device list database end."));
    EXPECT_EQ(list.QueryTrustDevice(Device("g", "d")), "");
}

TEST_F(TrustDeviceListTest, FileThatCannotBeOpenedLeavesTheListClosed)
{
    std::filesystem::create_directories(ListFile());  // a folder where the file should be
    DM::TrustDeviceListPersist list;
    list.Init();
    bool logged = false;
    for (const auto& line : logs.Lines()) {
        // rfind with position 0 tests for a prefix. Only the prefix is compared, because the rest
        // of the text comes from SQLite.
        if (line.message.rfind("SQLite exception: ", 0) == 0) {
            logged = true;
            EXPECT_EQ(line.level, 6);
        }
    }
    EXPECT_TRUE(logged);
    EXPECT_FALSE(logs.Contains("Init trust device list database end."));
    list.InsertTrustDevice(Device("g", "d", "e"));
    EXPECT_TRUE(logs.Contains("Trust device list is not open, InsertTrustDevice skipped."));
}

// SQLite reads a file's header only when a statement needs it, so opening garbage succeeds and the
// list counts as open. Each statement then fails with code 26, SQLITE_NOTADB, instead of being
// skipped as on a closed list.
TEST_F(TrustDeviceListTest, FileThatIsNoDatabaseStaysOpenAndEveryStatementFails)
{
    std::filesystem::create_directories(Folder());
    // The file must not be empty: SQLite takes a file of zero length for a new database and would
    // create the table in it.
    const std::string garbage(4096, 'x');
    std::ofstream(ListFile(), std::ios::binary) << garbage;
    DM::TrustDeviceListPersist list;
    list.Init();
    // The failed table creation is logged at level 5, while the failed row operations below use
    // level 6.
    EXPECT_EQ(logs.Find("create trust device list table failed.").level, 5);
    EXPECT_FALSE(logs.Contains("Init trust device list database end."));

    logs.Clear();
    list.InsertTrustDevice(Device("g", "d", "e"));
    // The failed existence test is logged and the insert is tried all the same.
    EXPECT_EQ(logs.Messages(), (std::vector<std::string> {"is trust device exist failed, errCode: 26",
                                                          "Insert trust device failed, errCode: 26"}));
    logs.Clear();
    EXPECT_EQ(list.QueryTrustDevice(Device("g", "d")), "");
    list.UpdateTrustDevice(Device("g", "d", "e"));
    list.DeleteTrustDevice(Device("g", "d"));
    EXPECT_EQ(logs.Messages(), (std::vector<std::string> {"Query trust device failed, errCode: 26",
                                                          "Update trust device failed, errCode: 26",
                                                          "Delete trust device failed, errCode: 26"}));
    for (const auto& line : logs.Lines()) {
        EXPECT_EQ(line.level, 6);
    }
    // The bytes are compared in full, so a list that replaced or repaired the file would fail
    // here.
    std::ifstream in(ListFile(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), garbage);
}

// With no busy timeout a file locked by another connection fails at once, and nothing retries.
TEST_F(TrustDeviceListTest, LockedFileFailsAtOnce)
{
    DM::TrustDeviceListPersist list;
    list.Init();
    SQLite::Database other(ListFile(), SQLite::OPEN_READWRITE);
    // An exclusive transaction keeps out readers too, so the existence test and the insert each
    // fail with code 5, SQLITE_BUSY.
    other.exec("BEGIN EXCLUSIVE");
    logs.Clear();
    list.InsertTrustDevice(Device("g", "d", "e"));
    EXPECT_EQ(logs.Messages(), (std::vector<std::string> {"is trust device exist failed, errCode: 5",
                                                          "Insert trust device failed, errCode: 5"}));
    // The same list object must work again once the lock is gone, without another Init.
    other.exec("ROLLBACK");
    list.InsertTrustDevice(Device("g", "d", "e"));
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(TrustDeviceListTest, UnInitKeepsTheListOpenAndInitAgainKeepsTheRows)
{
    {
        DM::TrustDeviceListPersist list;
        list.Init();
        // UnInit has to leave the connection usable: the insert and query right after it must
        // succeed.
        list.UnInit();
        EXPECT_EQ(logs.Find("UnInit trust device list database.").level, 5);
        list.InsertTrustDevice(Device("g", "d", "e"));
        EXPECT_EQ(list.QueryTrustDevice(Device("g", "d")), "e");
        list.Init();
        EXPECT_EQ(list.QueryTrustDevice(Device("g", "d")), "e");
        // Cleared as the last step of the block, so that only lines written during destruction
        // remain for the check.
        logs.Clear();
    }
    // The destructor runs UnInit once more.
    EXPECT_EQ(logs.Messages(), std::vector<std::string> {"UnInit trust device list database."});
    // A new object on the same file shows that the row was stored on disk and not just held by the
    // first list.
    DM::TrustDeviceListPersist reopened;
    reopened.Init();
    EXPECT_EQ(reopened.QueryTrustDevice(Device("g", "d")), "e");
}

}  // namespace
