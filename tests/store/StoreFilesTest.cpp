// The files of the store and the trusted-device list on disk: owner-only whatever the umask,
// a link at the database's name never replaced, nothing left behind by a creation that failed.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "DmStatus.h"
#include "DevicePersistence.h"
#include "LogCapture.h"
#include "StoreFixture.h"
#include "TrustDeviceListPersist.h"

namespace {

using DM::DevicePersistence;
namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

bool IsLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

class StoreFilesTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        oldMask = ::umask(022);
    }
    void TearDown() override
    {
        ::umask(oldMask);
        StoreFixture::TearDown();
    }
    std::string Qorix() const { return dataHome.string() + "/Qorix"; }
    std::string Journal() const { return DbFile() + "-journal"; }
    std::string LockFile() const { return DbFile() + ".lock"; }

    // A journal that SQLite leaves alone: it exists, but its first byte says it is not hot.
    static void WriteColdJournal(const std::string& path)
    {
        std::ofstream(path, std::ios::binary) << std::string(512, '\0');
    }

    mode_t oldMask = 0;
};

// Under the usual umask 022 every file is owner-only; a folder of the store made beforehand
// with group and other access loses it, the folders above it keep theirs.
TEST_F(StoreFilesTest, FilesAndTheStoreFolderAreOwnerOnly)
{
    fs::create_directories(Folder());
    ::chmod(Qorix().c_str(), 0755);
    ::chmod(Folder().c_str(), 0755);
    {
        DevicePersistence store;
        ASSERT_TRUE(store.InitServer());
        ASSERT_EQ(store.SetBoundDevice("k", "{\"macAddr\":\"AA:BB\"}"), 0);
        DM::TrustDeviceListPersist trust;
        trust.Init();
        TrustDevice device;
        device.groupId = "g";
        device.deviceId = "d";
        trust.InsertTrustDevice(device);
        EXPECT_EQ(ModeOf(Folder() + "/DeviceList.db"), 0600u);
    }
    EXPECT_EQ(ModeOf(DbFile()), 0600u);
    EXPECT_EQ(ModeOf(DbFile() + ".lock"), 0600u);
    EXPECT_EQ(ModeOf(Folder()), 0700u);
    EXPECT_EQ(ModeOf(Qorix()), 0755u);
}

// Files from an earlier version, made with the umask's rights, lose their group and other
// rights at a server start, the journal and the lock file beside the database among them, and
// the trusted-device list's file where the list opens it. Nothing else about their mode changes: a file its owner
// may only read stays so.
TEST_F(StoreFilesTest, FilesFromBeforeLoseGroupAndOtherRightsAtAStart)
{
    struct Case {
        mode_t before;
        mode_t after;
    };
    const Case cases[] = {{0644, 0600}, {0666, 0600}, {0640, 0600}, {0604, 0600},
                          {0600, 0600}, {0400, 0400}, {0444, 0400}, {0755, 0700}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.before >> 6) + std::to_string((c.before >> 3) & 7) +
                     std::to_string(c.before & 7));
        fs::remove_all(Folder());
        {
            DevicePersistence store;
            ASSERT_TRUE(store.InitServer());
            DM::TrustDeviceListPersist trust;
            trust.Init();
        }
        WriteColdJournal(Journal());
        for (const std::string& path : {DbFile(), Journal(), Folder() + "/DeviceList.db"}) {
            ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        }
        // The lock is written to by its holder: only modes that let its owner write apply.
        const bool lockApplies = (c.before & 0200) != 0;
        if (lockApplies) {
            ASSERT_EQ(::chmod(LockFile().c_str(), c.before), 0);
        }
        DevicePersistence store;
        ASSERT_TRUE(store.InitServer());
        EXPECT_EQ(ModeOf(DbFile()), c.after);
        EXPECT_EQ(ModeOf(Journal()), c.after);
        if (lockApplies) {
            EXPECT_EQ(ModeOf(LockFile()), c.after);
        }
        DM::TrustDeviceListPersist trust;
        trust.Init();
        EXPECT_EQ(ModeOf(Folder() + "/DeviceList.db"), c.after);
    }
}

// The lock file is narrowed, like the database file, only when it is this user's: one of
// another user keeps its rights.
TEST_F(StoreFilesTest, ALockFileOfAnotherUserKeepsItsRights)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    {
        DevicePersistence store;
        ASSERT_TRUE(store.InitServer());
    }
    ASSERT_EQ(::chmod(LockFile().c_str(), 0666), 0);
    ASSERT_EQ(::chown(LockFile().c_str(), 65534, 65534), 0);
    DevicePersistence store;
    EXPECT_TRUE(store.InitServer());
    EXPECT_EQ(ModeOf(LockFile()), 0666u);
}

// The rights are narrowed without following a link: a database elsewhere that a link at the
// database's name points to keeps its own.
TEST_F(StoreFilesTest, ALinkAtTheDatabaseNameIsNotFollowedToNarrowRights)
{
    {
        DevicePersistence store;
        ASSERT_TRUE(store.InitServer());
    }
    const std::string target = dataHome.string() + "/elsewhere.db";
    fs::rename(DbFile(), target);
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(target.c_str(), DbFile().c_str()), 0);
    DevicePersistence store;
    EXPECT_TRUE(store.InitServer());
    EXPECT_TRUE(IsLink(DbFile()));
    EXPECT_EQ(ModeOf(target), 0644u);
}

// A dangling link at the database's name is no file to write over: the link stays, nothing is
// created at its target, and once the target is back its records are never overwritten by a
// database that was not loaded from it. A link to a folder is kept alike.
TEST_F(StoreFilesTest, ALinkAtTheDatabaseNameIsNeverReplaced)
{
    for (const bool toFolder : {false, true}) {
        SCOPED_TRACE(toFolder ? "link to a folder" : "dangling link");
        fs::remove_all(Folder());
        fs::create_directories(Folder());
        const std::string target = dataHome.string() + (toFolder ? "/elsewhere-folder" : "/elsewhere.db");
        fs::remove_all(target);
        if (toFolder) {
            fs::create_directories(target);
        }
        ASSERT_EQ(::symlink(target.c_str(), DbFile().c_str()), 0);

        LogCapture log;
        DevicePersistence store;
        store.InitServer();
        EXPECT_EQ(store.SetBoundDevice("k", "v"), DM::kStatusSaveFailed);
        EXPECT_EQ(
            log.Find("Database file " + DbFile() + " is a link to a missing file or no file: not replaced.").level, 6);
        EXPECT_TRUE(IsLink(DbFile()));
        EXPECT_EQ(toFolder, fs::exists(target));
        EXPECT_FALSE(fs::exists(DbFile() + ".new"));
        if (toFolder) {
            continue;
        }
        // The link's file comes back, with records of its own.
        {
            SQLite::Database file(target, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            file.exec(
                "CREATE TABLE bound_device (id INTEGER PRIMARY KEY AUTOINCREMENT, keyId TEXT NOT NULL, "
                "deviceInfo TEXT NOT NULL)");
            file.exec("INSERT INTO bound_device (keyId, deviceInfo) VALUES ('kept', 'record')");
        }
        const std::string before = ReadFile(target);
        EXPECT_EQ(store.SetBoundDevice("k", "v2"), DM::kStatusSaveFailed);
        EXPECT_EQ(ReadFile(target), before);
        EXPECT_TRUE(IsLink(DbFile()));
    }
}

// A creation that runs out of room (here: a file size limit) fails the set and leaves neither
// the new file aside nor a database file.
TEST_F(StoreFilesTest, AFailedFirstCreationLeavesNothingBehind)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit {1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Verlo::SetSink([](const Verlo::LogLine&) {});
        DevicePersistence store;
        const bool started = store.InitServer();
        const int set = store.SetBoundDevice("k", std::string(3000, 'x'));
        ::_exit(started && set == DM::kStatusSaveFailed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(DbFile() + ".new"));
    EXPECT_FALSE(fs::exists(DbFile() + ".new-journal"));
    EXPECT_FALSE(fs::exists(DbFile()));

    DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    EXPECT_EQ(store.SetBoundDevice("k", "v"), 0);
    EXPECT_EQ(ModeOf(DbFile()), 0600u);
}

}  // namespace
