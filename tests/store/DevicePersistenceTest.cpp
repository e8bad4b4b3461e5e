/*
 * Checks the store that keeps three device tables in memory and in one database file. A server
 * start creates what is missing, and each set or delete is saved to the file at once; a client
 * start loads a copy of an existing file and sees later changes only after UpdateDatabaseFromDisk.
 * The record cases run over each table through member pointers, and the start cases cover new,
 * partial and empty files. A start must come before any record call, which otherwise returns a
 * failure status.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DmStatus.h"
#include "DevicePersistence.h"
#include "LogCapture.h"
#include "StoreFixture.h"

namespace {

using DM::DevicePersistence;

// The members of one table, so that every table runs through the same cases.
struct Table {
    // Used both as the SQL table name in RowsInFile and as the test name suffix, so it must be a
    // real table and hold only letters, digits and underscores.
    const char* name;
    int (DevicePersistence::*set)(const std::string&, const std::string&);
    int (DevicePersistence::*del)(const std::string&);
    int (DevicePersistence::*get)(const std::string&, std::string&);
    int (DevicePersistence::*list)(std::vector<std::string>&);
    // Logged when a get finds no record; the wording differs from table to table, so it is kept
    // per table.
    const char* noRecordText;
};

// Has to share the namespace of Table for GoogleTest to find it; otherwise the member pointers are
// printed as bytes.
void PrintTo(const Table& table, std::ostream* out)
{
    *out << table.name;
}

// A row added here sends another table through all PersistenceTest cases.
const Table kTables[] = {
    {"bound_device", &DevicePersistence::SetBoundDevice, &DevicePersistence::DeleteBoundDevice,
     &DevicePersistence::GetBoundDevice, &DevicePersistence::GetBoundDeviceList, "bound deviceInfoList is empty."},
    {"present_device", &DevicePersistence::SetPresentDevice, &DevicePersistence::DeletePresentDevice,
     &DevicePersistence::GetPresentDevice, &DevicePersistence::GetPresentDeviceList,
     "Present deviceInfoList is empty."},
    {"udid_device", &DevicePersistence::SetUdidDevice, &DevicePersistence::DeleteUdidDevice,
     &DevicePersistence::GetUdidDevice, &DevicePersistence::GetUdidDeviceiceInfoList, "Udid deviceInfoList is empty."},
};

class PersistenceTest : public StoreFixture, public ::testing::WithParamInterface<Table> {
protected:
    // The inner part picks the member pointer from the parameter and .* binds it to p; the outer
    // parentheses are needed because a call binds tighter than .* does.
    int Set(DevicePersistence& p, const std::string& k, const std::string& v) { return (p.*GetParam().set)(k, v); }
    int Del(DevicePersistence& p, const std::string& k) { return (p.*GetParam().del)(k); }
    int Get(DevicePersistence& p, const std::string& k, std::string& v) { return (p.*GetParam().get)(k, v); }
    std::vector<std::string> List(DevicePersistence& p)
    {
        std::vector<std::string> list;
        EXPECT_EQ((p.*GetParam().list)(list), 0);
        return list;
    }
    std::vector<std::string> RowsInFile(const std::string& key)
    {
        // A separate read-only connection bypasses the store's memory, so a row found here really
        // was saved.
        SQLite::Database file(DbFile(), SQLite::OPEN_READONLY);
        // SQL cannot bind a table name, so it is joined into the text, while the key is bound as a
        // value.
        SQLite::Statement query(file, std::string("SELECT deviceInfo FROM ") + GetParam().name + " WHERE keyId = ?");
        query.bind(1, key);
        std::vector<std::string> rows;
        while (query.executeStep()) {
            rows.push_back(query.getColumn(0).getString());
        }
        return rows;
    }

    // Runs body in a child process and returns its exit status.
    static int InChild(const std::function<int()>& body)
    {
        const pid_t child = fork();
        if (child == 0) {
            // _exit skips the exit handlers and stdio buffers copied from the parent, which could
            // otherwise print the parent's pending output twice.
            _exit(body());
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child killed by a signal counts as 255, distinct from the 0 and 1 that the bodies
        // return.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    }

    // Built anew for each test and not started; a test that needs it open calls InitServer itself.
    DevicePersistence store;
};

TEST_P(PersistenceTest, SetReplacesTheKeysRecordsAndSavesAtOnce)
{
    ASSERT_TRUE(store.InitServer());
    ASSERT_EQ(Set(store, "k", "{\"v\":1}"), 0);
    ASSERT_EQ(Set(store, "k", "{\"v\":2}"), 0);
    ASSERT_EQ(Set(store, "other", "{\"o\":1}"), 0);
    std::string info;
    EXPECT_EQ(Get(store, "k", info), 0);
    EXPECT_EQ(info, "{\"v\":2}");
    // The store is still open here, so the row reached the file through the set itself and not
    // through a shutdown.
    EXPECT_EQ(RowsInFile("k"), std::vector<std::string> {"{\"v\":2}"});
    // Three sets leave two records, because the second set of k replaced the first.
    EXPECT_EQ(List(store), (std::vector<std::string> {"{\"v\":2}", "{\"o\":1}"}));
}

TEST_P(PersistenceTest, DeleteRemovesTheRecordFromMemoryAndFile)
{
    ASSERT_TRUE(store.InitServer());
    ASSERT_EQ(Set(store, "k", "x"), 0);
    EXPECT_EQ(Del(store, "k"), 0);
    // Deleting a key that was never stored counts as success; only the empty key below is refused.
    EXPECT_EQ(Del(store, "never"), 0);
    EXPECT_TRUE(RowsInFile("k").empty());
    EXPECT_EQ(Del(store, ""), DM::kStatusDeleteFailed);
}

TEST_P(PersistenceTest, GetOfAnAbsentKeyLeavesTheTargetAlone)
{
    ASSERT_TRUE(store.InitServer());
    LogCapture log;
    std::string info = "untouched";
    EXPECT_EQ(Get(store, "none", info), DM::kStatusNoRecord);
    // A get with an empty key reports no record, while set and delete with an empty key return
    // kStatusDeleteFailed.
    EXPECT_EQ(Get(store, "", info), DM::kStatusNoRecord);
    EXPECT_EQ(info, "untouched");
    EXPECT_EQ(log.Find(GetParam().noRecordText).level, 6);
}

TEST_P(PersistenceTest, GetAnswersTheNewestOfSeveralRows)
{
    ASSERT_TRUE(store.InitServer());
    ASSERT_EQ(Set(store, "k", "old"), 0);
    {
        // Set keeps one row per key, so a second row has to be written into the file directly. The
        // block closes this connection before the store reloads.
        SQLite::Database file(DbFile(), SQLite::OPEN_READWRITE);
        file.exec(std::string("INSERT INTO ") + GetParam().name + " (keyId, deviceInfo) VALUES ('k', 'new')");
    }
    // Without this reload the store would go on answering from memory, where only the old row
    // exists.
    store.UpdateDatabaseFromDisk();
    std::string info;
    EXPECT_EQ(Get(store, "k", info), 0);
    EXPECT_EQ(info, "new");
}

TEST_P(PersistenceTest, EmptyDeviceInfoIsRefusedAndKeepsTheStoredRecord)
{
    ASSERT_TRUE(store.InitServer());
    ASSERT_EQ(Set(store, "k", "kept"), 0);
    // The refusal must come before the old record is lost, as the get below shows. An empty text
    // gives the add status, an empty key the delete status.
    EXPECT_EQ(Set(store, "k", ""), DM::kStatusAddFailed);
    std::string info;
    EXPECT_EQ(Get(store, "k", info), 0);
    EXPECT_EQ(info, "kept");
    EXPECT_EQ(Set(store, "", "x"), DM::kStatusDeleteFailed);
}

TEST_P(PersistenceTest, NothingWorksBeforeAStart)
{
    std::string info = "untouched";
    std::vector<std::string> list;
    // A set on a store that was not started reports the delete status, not the add status.
    EXPECT_EQ(Set(store, "k", "x"), DM::kStatusDeleteFailed);
    EXPECT_EQ(Del(store, "k"), DM::kStatusDeleteFailed);
    EXPECT_EQ(Get(store, "k", info), DM::kStatusQueryFailed);
    EXPECT_EQ((store.*GetParam().list)(list), DM::kStatusQueryFailed);
    EXPECT_EQ(info, "untouched");
    EXPECT_FALSE(store.UnInitServer());
    // Failed calls must not leave a database file behind.
    EXPECT_FALSE(std::filesystem::exists(DbFile()));
}

TEST_P(PersistenceTest, RowsOutliveTheProcessAndReachClients)
{
    // The row is written in another process, so the file is the only way it can reach this one.
    ASSERT_EQ(InChild([this] {
                  DevicePersistence writer;
                  // The conditional covers the whole && chain: the exit status is 0 only if both
                  // the start and the set succeed.
                  return writer.InitServer() && Set(writer, "k", "from child") == 0 ? 0 : 1;
              }),
              0);

    ASSERT_TRUE(store.InitServer());
    std::string info;
    EXPECT_EQ(Get(store, "k", info), 0);
    EXPECT_EQ(info, "from child");

    ASSERT_EQ(Set(store, "k2", "from parent"), 0);
    // The other direction: the parent's store stays open while a client in the child loads the
    // file.
    EXPECT_EQ(InChild([this] {
                  DevicePersistence client;
                  std::string seen;
                  return client.InitClient() && Get(client, "k2", seen) == 0 && seen == "from parent" ? 0 : 1;
              }),
              0);
}

INSTANTIATE_TEST_SUITE_P(Tables, PersistenceTest, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.name); });

class PersistenceStartTest : public StoreFixture {};

TEST_F(PersistenceStartTest, FirstStartCreatesTheThreeTablesAndTheFile)
{
    DevicePersistence store;
    LogCapture log;
    ASSERT_TRUE(store.InitServer());
    std::vector<std::string> created;
    for (const auto& message : log.Messages()) {
        // rfind with position 0 tests for a prefix, so other log lines are passed over.
        if (message.rfind("Create dbTblName:", 0) == 0) {
            created.push_back(message);
        }
    }
    // The order is part of the check: udid, present, then bound, which is not the order of
    // kTables.
    EXPECT_EQ(created, (std::vector<std::string> {"Create dbTblName:udid_device success.",
                                                  "Create dbTblName:present_device success.",
                                                  "Create dbTblName:bound_device success."}));
    EXPECT_EQ(log.Messages().back(), "Create device table finished.");
    SQLite::Database file(DbFile(), SQLite::OPEN_READONLY);
    EXPECT_TRUE(file.tableExists("udid_device") && file.tableExists("present_device") &&
                file.tableExists("bound_device"));
    EXPECT_TRUE(store.IsDatabaseFileExist());
}

// A file's records are taken as they are; a table that the file lacks (an empty file from an
// outside tool lacks all three) is created with one failure line naming it, so that its
// requests work instead of failing for good.
TEST_F(PersistenceStartTest, StartWithAFileKeepsItsRecordsAndCreatesMissingTables)
{
    std::filesystem::create_directories(Folder());
    {
        // The inner block closes this connection before the store opens the same file.
        SQLite::Database file(DbFile(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The columns have to match those the store reads, since an existing table is used as it
        // stands.
        file.exec(
            "CREATE TABLE present_device (id INTEGER PRIMARY KEY AUTOINCREMENT, keyId TEXT NOT NULL, "
            "deviceInfo TEXT NOT NULL)");
        file.exec("INSERT INTO present_device (keyId, deviceInfo) VALUES ('p', 'present')");
    }
    LogCapture log;
    DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    std::string info;
    EXPECT_EQ(store.GetPresentDevice("p", info), 0);
    EXPECT_EQ(info, "present");
    EXPECT_EQ(log.Find("Table udid_device is missing from the database file: created.").level, 6);
    EXPECT_EQ(log.Find("Table bound_device is missing from the database file: created.").level, 6);
    EXPECT_FALSE(log.Contains("Table present_device is missing from the database file: created."));
    // The freshly created table must take records within the same run.
    EXPECT_EQ(store.SetBoundDevice("b", "x"), 0);
    EXPECT_EQ(store.GetBoundDevice("b", info), 0);
    EXPECT_EQ(info, "x");
}

TEST_F(PersistenceStartTest, StartWithAnEmptyFileServesAllTables)
{
    std::filesystem::create_directories(Folder());
    // SQLite reads a zero-length file as a valid database without tables, so the load succeeds and
    // all three tables are then missing.
    std::ofstream(DbFile()).close();
    LogCapture log;
    DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    for (const char* table : {"udid_device", "present_device", "bound_device"}) {
        EXPECT_EQ(log.Find(std::string("Table ") + table + " is missing from the database file: created.").level, 6)
            << table;
    }
    EXPECT_EQ(store.SetUdidDevice("u", "1"), 0);
    EXPECT_EQ(store.SetPresentDevice("p", "2"), 0);
    EXPECT_EQ(store.SetBoundDevice("b", "3"), 0);

    // A second store loading the file shows that the new tables and their rows were saved, not
    // just held in memory.
    DevicePersistence reader;
    ASSERT_TRUE(reader.InitClient());
    std::string info;
    EXPECT_EQ(reader.GetPresentDevice("p", info), 0);
    EXPECT_EQ(info, "2");
}

TEST_F(PersistenceStartTest, ClientReadsItsCopyUntilItReloads)
{
    DevicePersistence server;
    ASSERT_TRUE(server.InitServer());
    ASSERT_EQ(server.SetBoundDevice("k", "v1"), 0);

    DevicePersistence client;
    ASSERT_TRUE(client.InitClient());
    // Both changes come after the client loaded its copy, so until the reload it answers v1 for k
    // and has no record for new.
    ASSERT_EQ(server.SetBoundDevice("k", "v2"), 0);
    ASSERT_EQ(server.SetBoundDevice("new", "n"), 0);
    std::string info;
    EXPECT_EQ(client.GetBoundDevice("k", info), 0);
    EXPECT_EQ(info, "v1");
    EXPECT_EQ(client.GetBoundDevice("new", info), DM::kStatusNoRecord);

    client.UpdateDatabaseFromDisk();
    EXPECT_EQ(client.GetBoundDevice("k", info), 0);
    EXPECT_EQ(info, "v2");
    EXPECT_EQ(client.GetBoundDevice("new", info), 0);
    EXPECT_TRUE(client.UnInitClient());
}

TEST_F(PersistenceStartTest, ClientWithoutFileFailsAfterTenLooks)
{
    DevicePersistence client;
    LogCapture log;
    EXPECT_FALSE(client.InitClient());
    // Attempts are numbered from 0, so the tenth and last one logs 9.
    EXPECT_TRUE(log.Contains("Load database failed, loadTimes: 9"));
    EXPECT_TRUE(log.Contains("Database file is no exist."));
}

TEST_F(PersistenceStartTest, IsDatabaseFileExistNeitherStartsNorMakesFolders)
{
    DevicePersistence store;
    // Asked without any start, so the answer must come without creating the folder.
    EXPECT_FALSE(store.IsDatabaseFileExist());
    EXPECT_FALSE(std::filesystem::exists(Folder()));
}

}  // namespace
