// Saves beside other processes that read the database file back to back, each for a moment.
// Before, a save that met a reader slept and tried again from outside SQLite, holding no lock
// of the file between tries, so a stream of new readers kept getting in first and failed many
// saves (-4992); SQLite's own busy wait keeps the save's place against new readers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DevicePersistence.h"
#include "StoreFixture.h"
#include "StoreTables.h"

namespace {

constexpr int kReaders = 4;
constexpr int kSaves = 100;

// Reads the whole bound table from the file, again and again, as short readers do; never
// returns.
[[noreturn]] void ReadForever(const std::string& dbFile)
{
    for (;;) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* rows = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT sum(length(deviceInfo)) FROM bound_device", -1, &rows, nullptr) ==
                SQLITE_OK) {
                sqlite3_step(rows);
            }
            sqlite3_finalize(rows);
        }
        sqlite3_close(db);
    }
}

class SaveBesideReadersTest : public StoreFixture {};

TEST_F(SaveBesideReadersTest, EverySaveBesideShortReadersSucceeds)
{
    store_tables::SeedWithFiller(DbFile());
    DM::DevicePersistence store;
    ASSERT_TRUE(store.InitServer());
    std::vector<pid_t> readers;
    for (int reader = 0; reader < kReaders; ++reader) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ReadForever(DbFile());
        }
        ASSERT_GT(pid, 0);
        readers.push_back(pid);
    }
    std::vector<int> failed;  // the sets not answered 0
    for (int set = 0; set < kSaves; ++set) {
        if (store.SetBoundDevice("k" + std::to_string(set % 10), std::to_string(set)) != 0) {
            failed.push_back(set);
        }
    }
    for (const pid_t pid : readers) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << kSaves << " saves failed";
    for (int key = 0; key < 10; ++key) {
        EXPECT_EQ(store_tables::RecordInFile(DbFile(), "bound_device", "k" + std::to_string(key)),
                  std::to_string(kSaves - 10 + key));
    }
}

}  // namespace
