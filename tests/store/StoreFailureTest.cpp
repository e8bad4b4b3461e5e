#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "BasicCommonUtils.h"
#include "DmStatus.h"
#include "DevicePersistence.h"
#include "FaultVfs.h"
#include "Forked.h"
#include "LogCapture.h"
#include "StoreFixture.h"
#include "StoreTables.h"

namespace {

using DM::DevicePersistence;

// Whether SQLite's complaint names a page ("Page 5: ...", "On tree page 21 cell 18: ...").
bool NamesAPage(std::string complaint)
{
    std::transform(complaint.begin(), complaint.end(), complaint.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return complaint.find("page ") != std::string::npos;
}

class StoreFailureTest : public StoreFixture {
protected:
    // For a store whose start failed. A set is expected to give kStatusDeleteFailed too, not
    // kStatusSaveFailed, which stands for a change that was made but not written.
    void ExpectNothingWorks(DevicePersistence& store)
    {
        std::string info;
        std::vector<std::string> list;
        EXPECT_EQ(store.SetBoundDevice("k", "x"), DM::kStatusDeleteFailed);
        EXPECT_EQ(store.DeletePresentDevice("k"), DM::kStatusDeleteFailed);
        EXPECT_EQ(store.GetUdidDevice("k", info), DM::kStatusQueryFailed);
        EXPECT_EQ(store.GetBoundDeviceList(list), DM::kStatusQueryFailed);
    }

    // A database file, as an outside tool might leave it, whose header page is sound and whose
    // pages 2 to 21 are garbage; returns its bytes.
    std::string WriteDamagedFile()
    {
        std::filesystem::remove(DbFile());
        store_tables::SeedWithFiller(DbFile());
        constexpr std::streamoff kPage = 4096;
        // Opening for both reading and writing keeps the seeded content; output mode alone would
        // truncate the file and lose the header page.
        std::fstream file(DbFile(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(kPage);
        // Writes 20 * 4096 = 81920 bytes from offset 4096 on. The pattern is fixed (7, 138, 18 and
        // so on), so each run damages the file alike.
        for (std::streamoff at = 0; at < 20 * kPage; ++at) {
            file.put(static_cast<char>((at * 131 + 7) % 251));
        }
        // Closed first, so that buffered bytes are in the file when it is read back for the later
        // comparison.
        file.close();
        return ReadFile(DbFile());
    }

    // The one line that names the damaged file and SQLite's complaint: level 6, the complaint
    // itself on the same line (not the check's heading alone), after "Load database failed"
    // with SQLite's code. Fails the test unless there is exactly one; returns the complaint.
    std::string ExpectOneDamageLine(const LogCapture& log, int code)
    {
        const std::string prefix = "Database file " + DbFile() + " is damaged: ";
        int lines = 0;
        std::string complaint;
        for (const auto& line : log.Lines()) {
            if (line.message.rfind(prefix, 0) == 0) {
                ++lines;
                EXPECT_EQ(line.level, 6);
                complaint = line.message.substr(prefix.size());
            }
        }
        EXPECT_EQ(lines, 1);
        EXPECT_FALSE(complaint.empty()) << "no complaint named";
        EXPECT_EQ(complaint.find('\n'), std::string::npos) << complaint;
        EXPECT_EQ(complaint.find("***"), std::string::npos) << complaint;
        EXPECT_EQ(log.Find("Load database failed: " + std::to_string(code)).level, 6);
        return complaint;
    }
};

TEST_F(StoreFailureTest, StartWithoutServerUser)
{
    BasicCommonUtils::TestHooks hooks;
    hooks.userName = L"";
    BasicCommonUtils::SetHooksForTesting(hooks);
    DevicePersistence store;
    LogCapture log;
    EXPECT_FALSE(store.InitServer());
    EXPECT_EQ(log.Find("Init database failed.").level, 6);
    ExpectNothingWorks(store);
    // The start has to fail before it creates the store's folder.
    EXPECT_FALSE(std::filesystem::exists(Folder()));
}

TEST_F(StoreFailureTest, StartWithoutUserFolder)
{
    BasicCommonUtils::TestHooks hooks;
    hooks.failUserDefinePath = true;
    BasicCommonUtils::SetHooksForTesting(hooks);
    DevicePersistence store;
    EXPECT_FALSE(store.InitServer());
    EXPECT_FALSE(store.InitClient());
    EXPECT_FALSE(store.IsDatabaseFileExist());
    ExpectNothingWorks(store);
}

TEST_F(StoreFailureTest, StartWhenTheFolderCannotBeMade)
{
    // A regular file where a parent folder should be: mkdir fails, also for root.
    std::ofstream(dataHome.string() + "/Qorix") << "not a folder";
    DevicePersistence store;
    EXPECT_FALSE(store.InitServer());
    ExpectNothingWorks(store);
}

TEST_F(StoreFailureTest, FileThatIsNoDatabaseIsNeverOverwritten)
{
    std::filesystem::create_directories(Folder());
    const std::string garbage(4096, 'G');
    std::ofstream(DbFile(), std::ios::binary) << garbage;

    DevicePersistence store;
    LogCapture log;
    EXPECT_FALSE(store.InitServer());
    EXPECT_EQ(ExpectOneDamageLine(log, 26), "file is not a database");  // SQLITE_NOTADB
    EXPECT_EQ(store.SetBoundDevice("k", "x"), DM::kStatusDeleteFailed);
    EXPECT_EQ(store.DeleteBoundDevice("k"), DM::kStatusDeleteFailed);
    EXPECT_FALSE(store.UnInitServer());
    EXPECT_EQ(ReadFile(DbFile()), garbage);
}

// The damage is found as the file is loaded, in a scratch database, before a missing table would
// be made: the start fails as for any file that does not load, and the file is never written.
TEST_F(StoreFailureTest, FileWithDamagedPagesFailsTheStartAndIsNeverOverwritten)
{
    const std::string damaged = WriteDamagedFile();
    DevicePersistence store;
    LogCapture log;
    EXPECT_FALSE(store.InitServer());
    const std::string complaint = ExpectOneDamageLine(log, 11);  // SQLITE_CORRUPT
    EXPECT_TRUE(NamesAPage(complaint)) << complaint;
    EXPECT_FALSE(log.Contains("Table bound_device is missing from the database file: created."));
    ExpectNothingWorks(store);
    EXPECT_FALSE(store.UnInitServer());
    EXPECT_EQ(ReadFile(DbFile()), damaged);
}

// A file cut short (a copy that ended half way, say): the copy itself fails as damaged.
TEST_F(StoreFailureTest, TruncatedFileIsNamedAsDamaged)
{
    store_tables::SeedWithFiller(DbFile());
    std::filesystem::resize_file(DbFile(), std::filesystem::file_size(DbFile()) / 2);
    const std::string truncated = ReadFile(DbFile());
    DevicePersistence store;
    LogCapture log;
    EXPECT_FALSE(store.InitServer());
    ExpectOneDamageLine(log, 11);  // SQLITE_CORRUPT
    EXPECT_FALSE(store.UnInitServer());
    EXPECT_EQ(ReadFile(DbFile()), truncated);
}

// A server's reload of a file that an outside tool left damaged fails alike: memory keeps what
// it held, and no save writes it over the file.
TEST_F(StoreFailureTest, ReloadOfADamagedFileKeepsMemoryAndTheFile)
{
    DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    ASSERT_EQ(store.SetBoundDevice("kept", "{\"k\":1}"), 0);
    const std::string damaged = WriteDamagedFile();
    LogCapture log;
    store.UpdateDatabaseFromDisk();
    const std::string complaint = ExpectOneDamageLine(log, 11);
    EXPECT_TRUE(NamesAPage(complaint)) << complaint;
    std::string info;
    EXPECT_EQ(store.GetBoundDevice("kept", info), 0);
    EXPECT_EQ(info, "{\"k\":1}");
    EXPECT_EQ(store.SetBoundDevice("later", "{}"), DM::kStatusSaveFailed);
    EXPECT_EQ(store.DeleteBoundDevice("kept"), DM::kStatusSaveFailed);
    EXPECT_FALSE(store.UnInitServer());
    EXPECT_EQ(ReadFile(DbFile()), damaged);
}

TEST_F(StoreFailureTest, SaveAgainstALockedFileFailsAndIsWrittenLater)
{
    DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    {
        SQLite::Database other(DbFile(), SQLite::OPEN_READWRITE);
        // The exclusive transaction locks the file against the store's own connection until the
        // ROLLBACK below.
        other.exec("BEGIN EXCLUSIVE");
        LogCapture log;
        EXPECT_EQ(store.SetBoundDevice("k", "held"), DM::kStatusSaveFailed);
        EXPECT_TRUE(log.Contains("Save bound device failed."));
        EXPECT_FALSE(log.Contains("Save database success."));
        other.exec("ROLLBACK");
    }
    std::string info;
    EXPECT_EQ(store.GetBoundDevice("k", info), 0);  // kept in memory
    // A save writes the whole database, so setting a record in another table also brings the held
    // record "k" to the file.
    ASSERT_EQ(store.SetPresentDevice("p", "next"), 0);

    DevicePersistence reader;
    ASSERT_TRUE(reader.InitClient());
    EXPECT_EQ(reader.GetBoundDevice("k", info), 0);
    EXPECT_EQ(info, "held");
}

TEST_F(StoreFailureTest, SaveIntoAReadOnlyFolderFailsAndIsWrittenLater)
{
    DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    FaultVfs vfs;
    vfs.SetReadOnlyFolder(Folder());
    EXPECT_EQ(store.SetUdidDevice("u", "pending"), DM::kStatusSaveFailed);
    // No record has this key, yet the delete reports the failed save.
    EXPECT_EQ(store.DeleteUdidDevice("none"), DM::kStatusSaveFailed);
    vfs.Clear();
    // No set or delete follows the lifting of the fault, so it is this call that writes the
    // pending record "u".
    EXPECT_TRUE(store.UnInitServer());

    DevicePersistence reader;
    ASSERT_TRUE(reader.InitClient());
    std::string info;
    EXPECT_EQ(reader.GetUdidDevice("u", info), 0);
    EXPECT_EQ(info, "pending");
}

TEST_F(StoreFailureTest, NewFileIsWrittenAsideAndRenamedIntoPlace)
{
    // What a crash during an earlier first start left aside.
    std::filesystem::create_directories(Folder());
    std::ofstream(DbFile() + ".new") << "half a database";
    std::ofstream(DbFile() + ".new-journal") << "stale";

    DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    EXPECT_FALSE(std::filesystem::exists(DbFile() + ".new"));
    EXPECT_FALSE(std::filesystem::exists(DbFile() + ".new-journal"));
    // Opened before any record is set: the start alone must have put a complete file with its
    // tables in place.
    SQLite::Database file(DbFile(), SQLite::OPEN_READONLY);
    EXPECT_TRUE(file.tableExists("bound_device"));
    EXPECT_EQ(store.SetBoundDevice("k", "x"), 0);
}

TEST_F(StoreFailureTest, OneServerPerDatabaseFile)
{
    DevicePersistence first;
    ASSERT_TRUE(first.InitServer());
    ASSERT_EQ(first.SetBoundDevice("k", "first"), 0);

    const pid_t child = fork();
    if (child == 0) {
        DevicePersistence other;
        // _exit skips the destructors and the test framework's exit code, which belong to the
        // parent. Exit code 0 means that the second server was refused.
        _exit(other.InitServer() ? 1 : 0);
    }
    // With -1, WIFEXITED is false, so the check below also fails if fork or waitpid fails and no
    // status is stored.
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Same process, another object: a lock that tells only processes apart would let this start
    // through.
    DevicePersistence second;
    LogCapture log;
    EXPECT_FALSE(second.InitServer());
    EXPECT_TRUE(log.Contains("Database is served by another process: " + DbFile()));
    EXPECT_FALSE(second.UnInitServer());
    EXPECT_TRUE(first.InitServer());  // the holder may start again
    std::string info;
    EXPECT_EQ(first.GetBoundDevice("k", info), 0);
    EXPECT_EQ(info, "first");
}

// What a process that may not write the data folder logs: each failure line names the path and
// the operating system's reason. Run in a child process that, when the test runs as root, takes
// an unprivileged user's rights, since root may write any folder.
struct ReadOnlyCase {
    const char* name;
    bool startFirst;           // the server starts before the folder is made read-only
    bool storeFolderExists;    // else only the data folder above it exists
    const char* expectedLine;  // a line that begins so, with the store's folder for %s
};

class ReadOnlyFolderTest : public StoreFailureTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyFolderTest, TheFailureLineCarriesTheReason)
{
    const ReadOnlyCase& c = GetParam();
    const std::string readOnly = c.storeFolderExists ? Folder() : dataHome.string();
    if (c.storeFolderExists) {
        std::filesystem::create_directories(Folder());
    }
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0) {
        // The scratch folder is root's alone: let the other user through to the data folder.
        ASSERT_EQ(::chmod(env.Scratch().Str().c_str(), 0711), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dataHome)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(::chown(dataHome.c_str(), kNobody, kNobody), 0);
    }
    const std::string dbFile = DbFile();
    Forked child([&](Forked&) -> std::string {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            return "cannot take another user's rights";
        }
        DevicePersistence store;
        if (c.startFirst && (!store.InitServer() || store.SetBoundDevice("k", "before") != 0)) {
            return "start failed";
        }
        if (::chmod(readOnly.c_str(), 0555) != 0) {
            return "chmod failed";
        }
        LogCapture log;
        if (c.startFirst) {
            if (store.SetBoundDevice("k", "after") != DM::kStatusSaveFailed) {
                return "the set did not fail its save";
            }
        } else if (store.InitServer()) {
            return "the start did not fail";
        }
        std::string lines;
        for (const auto& line : log.Lines()) {
            if (line.level == 6) {
                lines += line.message + "\n";
            }
        }
        return lines;
    });
    const std::string lines = child.Result();
    std::string expected = c.expectedLine;
    expected.replace(expected.find("%s"), 2, Folder());
    const auto at = lines.find(expected);
    ASSERT_NE(at, std::string::npos) << lines;
    const std::string line = lines.substr(at, lines.find('\n', at) - at);
    EXPECT_NE(line.find(std::strerror(EACCES)), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyFolderTest,
                         ::testing::Values(ReadOnlyCase {"folder_cannot_be_made", false, false,
                                                         "Database folder cannot be made: %s"},
                                           ReadOnlyCase {"lock_cannot_be_made", false, true,
                                                         "Database lock cannot be opened: %s/DeviceManager.db.lock: "},
                                           ReadOnlyCase {"save_cannot_write", true, true,
                                                         "Save of database file %s/DeviceManager.db failed: "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreFailureTest, FolderGoneDuringASave)
{
    DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    std::filesystem::rename(Folder(), Folder() + ".away");
    // A regular file at the folder's path makes every path below it invalid, so the save cannot
    // reach the database.
    std::ofstream(Folder()) << "in the way";
    EXPECT_EQ(store.SetBoundDevice("k", "x"), DM::kStatusSaveFailed);
    // The file must go first, since a folder cannot be renamed onto a regular file. With the
    // folder back, UnInitServer can write the pending record and succeeds.
    std::filesystem::remove(Folder());
    std::filesystem::rename(Folder() + ".away", Folder());
    EXPECT_TRUE(store.UnInitServer());
}

}  // namespace
