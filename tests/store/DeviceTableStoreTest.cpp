/*
 * Checks the layer below the device store, which runs single SQL steps on an open database held in
 * a context. The context also carries the file name, folder and table name, and tests reuse it
 * from call to call. One of the init calls must come first and CreateTable before any row call.
 * Rows reach the file only through SaveDatabase, and LoadDatabase replaces the open content with
 * what the file holds.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "DeviceTableStore.h"
#include "LogCapture.h"
#include "StoreFixture.h"

namespace {

using DM::DeviceDbContext;
using DM::DeviceTableStore;

class TableStoreTest : public StoreFixture {
protected:
    void SetUp() override
    {
        // This override hides the base version, so the base set-up has to be called by hand.
        StoreFixture::SetUp();
        context.dbFileName = "DeviceManager.db";
        context.dbFileDirW = L"\\Qorix\\DeviceMgr\\";
    }

    void OpenWithTable(const std::string& table = "bound_device")
    {
        ASSERT_TRUE(store.InitServerDatabase(context));
        // CreateTable takes the table from the context, while the row calls take it as an
        // argument.
        context.dbTblName = table;
        ASSERT_TRUE(store.CreateTable(context));
    }

    // With all set to true the key does not matter, so it may be empty.
    std::vector<std::string> Query(const std::string& keyId, bool all = false)
    {
        std::vector<std::string> list;
        EXPECT_TRUE(store.QueryDeviceFromDatabase(context, list, keyId, "bound_device", all));
        return list;
    }

    DeviceTableStore store;
    DeviceDbContext context;
};

TEST_F(TableStoreTest, ServerInitMakesTheFolderAndAnEmptyDatabase)
{
    LogCapture log;
    ASSERT_TRUE(store.InitServerDatabase(context));
    EXPECT_EQ(context.dbFilePath, DbFile());
    EXPECT_TRUE(std::filesystem::is_directory(Folder()));
    // The mask drops special bits such as the sticky bit; what is left must be read, write and
    // enter for the owner and nothing for others.
    EXPECT_EQ(std::filesystem::status(Folder()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    ASSERT_NE(context.dbContentPtr, nullptr);
    // The whole list is compared, so one more or one fewer log line during the start fails the
    // test.
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string> {"Init Server database.", "dbFilePath: " + DbFile(), "Init database.",
                                         "Init database dbFileName:DeviceManager.db success."}));
    EXPECT_EQ(log.Find("dbFilePath: " + DbFile()).level, 3);
    EXPECT_EQ(log.Find("Init database.").level, 5);
    EXPECT_EQ(log.Find("Init database.").domain, 0xd009001u);
    EXPECT_EQ(log.Find("Init database.").tag, "[DMData]");
}

TEST_F(TableStoreTest, TableHasTheThreeColumnsInOrder)
{
    OpenWithTable();
    SQLite::Statement info(*context.dbContentPtr, "PRAGMA table_info(bound_device)");
    std::vector<std::string> columns;
    while (info.executeStep()) {
        // table_info gives one row per column of the table, with the name at index 1 and the
        // declared type at index 2.
        columns.push_back(info.getColumn(1).getString() + " " + info.getColumn(2).getString());
    }
    EXPECT_EQ(columns, (std::vector<std::string> {"id INTEGER", "keyId TEXT", "deviceInfo TEXT"}));
}

TEST_F(TableStoreTest, RowsOfOneKeyComeOldestFirstAndMatchExactly)
{
    OpenWithTable();
    // Holds both kinds of quote and a full SQL statement. Joined into the query text it would
    // break it or drop the table; bound as a value it is just an odd key.
    const std::string quoted = "it's \"odd\"; DROP TABLE bound_device; --";
    ASSERT_TRUE(store.AddDeviceToDatabase(context, "{\"n\":1}", "key", "bound_device"));
    ASSERT_TRUE(store.AddDeviceToDatabase(context, "{\"n\":2}", "key", "bound_device"));
    ASSERT_TRUE(store.AddDeviceToDatabase(context, "{\"q\":1}", quoted, "bound_device"));
    ASSERT_TRUE(store.AddDeviceToDatabase(context, "{\"K\":1}", "KEY", "bound_device"));

    EXPECT_EQ(Query("key"), (std::vector<std::string> {"{\"n\":1}", "{\"n\":2}"}));
    EXPECT_EQ(Query(quoted), (std::vector<std::string> {"{\"q\":1}"}));
    // Two rows under key, one under the quoted key and one under KEY make 4; the delete below
    // takes one away and leaves 3.
    EXPECT_EQ(Query("", true).size(), 4u);

    ASSERT_TRUE(store.DeleteDeviceFromDatabase(context, quoted, "bound_device"));
    EXPECT_TRUE(Query(quoted).empty());
    EXPECT_EQ(Query("", true).size(), 3u);
}

TEST_F(TableStoreTest, QueriesAppendToTheCallersList)
{
    OpenWithTable();
    std::vector<std::string> list {"already"};
    EXPECT_TRUE(store.QueryDeviceFromDatabase(context, list, "none", "bound_device", false));
    // A query without a match still succeeds and does not clear the list.
    EXPECT_EQ(list, std::vector<std::string> {"already"});
    ASSERT_TRUE(store.AddDeviceToDatabase(context, "x", "k", "bound_device"));
    EXPECT_TRUE(store.QueryDeviceFromDatabase(context, list, "", "bound_device", true));
    EXPECT_EQ(list, (std::vector<std::string> {"already", "x"}));
}

TEST_F(TableStoreTest, RowsWithEmptyDeviceInfoAreSkipped)
{
    OpenWithTable();
    // Written with plain SQL because AddDeviceToDatabase refuses an empty deviceInfo.
    context.dbContentPtr->exec("INSERT INTO bound_device (keyId, deviceInfo) VALUES ('k', '')");
    ASSERT_TRUE(store.AddDeviceToDatabase(context, "x", "k", "bound_device"));
    EXPECT_EQ(Query("k"), std::vector<std::string> {"x"});
}

TEST_F(TableStoreTest, EmptyArgumentsChangeNothing)
{
    OpenWithTable();
    LogCapture log;
    EXPECT_FALSE(store.AddDeviceToDatabase(context, "", "k", "bound_device"));
    EXPECT_TRUE(log.Contains("param is empty, dbTblName:bound_device, keyId:k, deviceInfo:"));
    EXPECT_FALSE(store.AddDeviceToDatabase(context, "x", "", "bound_device"));
    EXPECT_FALSE(store.DeleteDeviceFromDatabase(context, "", "bound_device"));
    EXPECT_TRUE(log.Contains("param is empty, dbTblName:bound_device, keyId:"));
    std::vector<std::string> list;
    EXPECT_FALSE(store.QueryDeviceFromDatabase(context, list, "k", "", true));
    EXPECT_TRUE(log.Contains("param is empty, dbTblName:, isDeviceInfoList(bool):1, keyId: k"));
    // The name has to be cleared in the context, since CreateTable has no table argument to leave
    // empty.
    context.dbTblName.clear();
    EXPECT_FALSE(store.CreateTable(context));
    EXPECT_TRUE(log.Contains("param is empty, dbTblName: "));
    // Query names the table itself, so it still works with the cleared context and shows that no
    // refused call added a row.
    EXPECT_TRUE(Query("", true).empty());
}

TEST_F(TableStoreTest, DeletingAnAbsentKeySucceedsAndSaysSo)
{
    OpenWithTable();
    LogCapture log;
    EXPECT_TRUE(store.DeleteDeviceFromDatabase(context, "none", "bound_device"));
    // The number is the count of rows removed; 0 is logged but is not a failure.
    EXPECT_EQ(log.Messages(), (std::vector<std::string> {"Delete item 0.", "Delete dbTblName:bound_device success."}));
}

TEST_F(TableStoreTest, EveryOperationNeedsAnOpenDatabase)
{
    LogCapture log;
    std::vector<std::string> list;
    EXPECT_FALSE(store.SaveDatabase(context));
    EXPECT_FALSE(store.LoadDatabase(context));
    // Set so that CreateTable fails for the missing database and not for an empty table name.
    context.dbTblName = "bound_device";
    EXPECT_FALSE(store.CreateTable(context));
    EXPECT_FALSE(store.AddDeviceToDatabase(context, "x", "k", "bound_device"));
    EXPECT_FALSE(store.DeleteDeviceFromDatabase(context, "k", "bound_device"));
    EXPECT_FALSE(store.QueryDeviceFromDatabase(context, list, "k", "bound_device", false));
    // Six calls give six identical lines and nothing else, so each one stops at this check.
    EXPECT_EQ(log.Messages(), std::vector<std::string>(6, "dbContentPtr is nullptr."));
    EXPECT_FALSE(std::filesystem::exists(Folder()));
}

TEST_F(TableStoreTest, CreateTableKeepsAnExistingTable)
{
    OpenWithTable();
    ASSERT_TRUE(store.AddDeviceToDatabase(context, "x", "k", "bound_device"));
    // Repeating the call succeeds and leaves the stored row in place.
    EXPECT_TRUE(store.CreateTable(context));
    EXPECT_EQ(Query("k").size(), 1u);
}

TEST_F(TableStoreTest, SaveThenLoadBringsBackExactlyTheSavedRows)
{
    OpenWithTable();
    ASSERT_TRUE(store.AddDeviceToDatabase(context, "saved", "k", "bound_device"));
    ASSERT_TRUE(store.SaveDatabase(context));
    // Added after the save, so it exists only in the open database and must vanish on load; a
    // merge would return both rows.
    ASSERT_TRUE(store.AddDeviceToDatabase(context, "unsaved", "k", "bound_device"));
    LogCapture log;
    ASSERT_TRUE(store.LoadDatabase(context));
    // Counting starts at 0, so the first attempt succeeded.
    EXPECT_TRUE(log.Contains("Load database success, loadTimes: 0"));
    EXPECT_EQ(Query("k"), std::vector<std::string> {"saved"});
}

TEST_F(TableStoreTest, SecondServerInitDiscardsUnsavedRows)
{
    OpenWithTable();
    ASSERT_TRUE(store.AddDeviceToDatabase(context, "x", "k", "bound_device"));
    LogCapture log;
    ASSERT_TRUE(store.InitServerDatabase(context));
    EXPECT_TRUE(log.Contains("dbContentPtr is not nullptr."));
    std::vector<std::string> list;
    // The query fails instead of returning an empty list, because the new database has no table at
    // all.
    EXPECT_FALSE(store.QueryDeviceFromDatabase(context, list, "k", "bound_device", false));  // no table any more
}

TEST_F(TableStoreTest, LoadWithoutFileLooksTenTimes)
{
    // Opens a database but writes no file, so the load below fails for the missing file and not
    // for a null pointer.
    ASSERT_TRUE(store.InitServerDatabase(context));
    LogCapture log;
    EXPECT_FALSE(store.LoadDatabase(context));
    auto messages = log.Messages();
    // One path line, ten attempts and one closing line make 12.
    ASSERT_EQ(messages.size(), 12u);
    EXPECT_EQ(messages[0], "dbFilePath: " + DbFile());
    for (int i = 0; i < 10; ++i) {
        // Index 0 holds the path line, so attempt 0 is at index 1 and attempt 9 at index 10.
        EXPECT_EQ(messages[static_cast<size_t>(i) + 1], "Load database failed, loadTimes: " + std::to_string(i));
    }
    EXPECT_EQ(messages[11], "Database file is no exist.");
}

TEST_F(TableStoreTest, ClientInitKeepsAnOpenDatabase)
{
    ASSERT_TRUE(store.InitClientDatabase(context));
    EXPECT_FALSE(std::filesystem::exists(Folder()));  // the client makes no folder
    // A marker table: had the second init opened a new database, it would be gone.
    context.dbContentPtr->exec("CREATE TABLE t (a)");
    LogCapture log;
    EXPECT_TRUE(store.InitClientDatabase(context));
    EXPECT_EQ(log.Messages(), (std::vector<std::string> {"Init client database.", "Client database is ready."}));
    EXPECT_TRUE(context.dbContentPtr->tableExists("t"));
}

TEST_F(TableStoreTest, RenameReplacesTheDestination)
{
    std::filesystem::create_directories(Folder());
    const std::string from = Folder() + "/a.db";
    const std::string to = Folder() + "/b.db";
    std::ofstream(from) << "new";
    std::ofstream(to) << "old";
    // Here nonzero means success and 0 means failure, the reverse of the status codes in
    // DevicePersistence.
    EXPECT_NE(store.RenameDatabaseFile(std::wstring(from.begin(), from.end()), std::wstring(to.begin(), to.end())), 0);
    EXPECT_EQ(ReadFile(to), "new");
    EXPECT_FALSE(std::filesystem::exists(from));

    LogCapture log;
    // The first rename moved the source away, so this one has nothing to rename and gives up after
    // attempt 9, the tenth counting from 0.
    EXPECT_EQ(store.RenameDatabaseFile(std::wstring(from.begin(), from.end()), std::wstring(to.begin(), to.end())), 0);
    EXPECT_TRUE(log.Contains("Rename database file failed."));
    EXPECT_TRUE(log.Contains("Rename database file failed, renameTimes:9, error:2"));
}

}  // namespace
