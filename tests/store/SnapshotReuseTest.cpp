// Saves write the database through a snapshot kept from one save to the next. Whatever became
// of the database since the last save (grown, shrunk, replaced by a file of another page size)
// and whatever became of the last save (failed at the file, failed at the copy), the next save
// writes exactly the database's pages to the file.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTableStore.h"
#include "LogCapture.h"
#include "StoreFixture.h"
#include "verlo/VerloPrint.h"

namespace {

using DM::DeviceDbContext;
using DM::DeviceTableStore;

const char kTable[] = "bound_device";

// A database image with the header fields that differ between a database and its saved copy
// blanked: the file change counter (24), the schema cookie (40), and the version-valid-for
// number and the SQLite version (92), which the file's own commits set.
std::string Comparable(std::string image)
{
    if (image.size() >= 100) {
        for (const size_t field : {24, 40, 92, 96}) {
            image.replace(field, 4, 4, '\0');
        }
    }
    return image;
}

std::string MemoryImage(SQLite::Database& db)
{
    sqlite3_int64 size = 0;
    unsigned char* pages = sqlite3_serialize(db.getHandle(), "main", &size, 0);
    std::string image = pages != nullptr ? std::string(reinterpret_cast<const char*>(pages), size) : "";
    sqlite3_free(pages);
    return image;
}

// Some 1.2 KB of text, different per key and revision.
std::string TextOf(int key, int revision)
{
    std::string text = "{\"key\":" + std::to_string(key) + ",\"rev\":" + std::to_string(revision) + ",\"pad\":\"";
    for (int i = 0; text.size() < 1200; ++i) {
        text += static_cast<char>('a' + (key * 7 + revision * 3 + i) % 26);
    }
    return text + "\"}";
}

class SnapshotReuseTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        context.dbFileName = "DeviceManager.db";
        context.dbFileDirW = L"\\Qorix\\DeviceMgr\\";
        Start();
    }

    // A server start on an empty folder: the table and a first save, which takes the snapshot.
    void Start()
    {
        ASSERT_TRUE(store.InitServerDatabase(context));
        context.dbTblName = kTable;
        ASSERT_TRUE(store.CreateTable(context));
        ASSERT_TRUE(store.SaveDatabase(context));
    }

    void Add(int first, int count, int revision = 0)
    {
        for (int key = first; key < first + count; ++key) {
            ASSERT_TRUE(store.AddDeviceToDatabase(context, TextOf(key, revision), "k" + std::to_string(key), kTable));
        }
    }

    void Delete(int first, int count)
    {
        for (int key = first; key < first + count; ++key) {
            ASSERT_TRUE(store.DeleteDeviceFromDatabase(context, "k" + std::to_string(key), kTable));
        }
    }

    size_t Pages() { return MemoryImage(*context.dbContentPtr).size() / 4096; }

    // Expects the file at path to hold the database's pages, no more and no fewer.
    void ExpectFileHoldsTheDatabase(const std::string& path)
    {
        const std::string memory = MemoryImage(*context.dbContentPtr);
        const std::string file = ReadFile(path);
        ASSERT_FALSE(memory.empty());
        EXPECT_EQ(file.size(), memory.size());
        EXPECT_TRUE(Comparable(file) == Comparable(memory)) << "the file's pages differ from the database's";
        SQLite::Database saved(path, SQLite::OPEN_READONLY);
        EXPECT_EQ(saved.execAndGet("PRAGMA integrity_check").getString(), "ok");
    }

    void ExpectSaveWritesTheDatabase(const char* after)
    {
        SCOPED_TRACE(after);
        ASSERT_TRUE(store.SaveDatabase(context));
        ExpectFileHoldsTheDatabase(DbFile());
    }

    DeviceTableStore store;
    DeviceDbContext context;
};

TEST_F(SnapshotReuseTest, SaveAfterGrowthWritesTheNewPages)
{
    Add(0, 20);
    ExpectSaveWritesTheDatabase("a few records");
    const size_t before = Pages();
    Add(20, 400);
    ASSERT_GT(Pages(), before * 10);
    ExpectSaveWritesTheDatabase("grown tenfold");
    Add(420, 1);
    ExpectSaveWritesTheDatabase("grown by one record");
}

TEST_F(SnapshotReuseTest, SaveAfterShrinkingWritesNoStalePage)
{
    Add(0, 400);
    ExpectSaveWritesTheDatabase("many records");
    const size_t before = Pages();
    // Deletes free pages without dropping them; VACUUM drops them, as a load of a smaller file
    // would.
    Delete(0, 390);
    ExpectSaveWritesTheDatabase("many deletes");
    context.dbContentPtr->exec("VACUUM");
    ASSERT_LT(Pages(), before / 10);
    ExpectSaveWritesTheDatabase("shrunk tenfold");
}

// A re-start replaces the database by the file's content, here a file that another tool wrote
// with its own page size (the snapshot of the old pages cannot take these) and fewer records.
TEST_F(SnapshotReuseTest, SaveAfterAReplaceByAFileOfAnotherPageSize)
{
    Add(0, 300);
    ExpectSaveWritesTheDatabase("before the replace");
    for (const int pageSize : {1024, 8192}) {
        SCOPED_TRACE("page size " + std::to_string(pageSize));
        {
            std::filesystem::remove(DbFile());
            SQLite::Database other(DbFile(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            other.exec("PRAGMA page_size = " + std::to_string(pageSize));
            other.exec(
                "CREATE TABLE bound_device (id INTEGER PRIMARY KEY AUTOINCREMENT, keyId TEXT NOT NULL, "
                "deviceInfo TEXT NOT NULL)");
            SQLite::Statement insert(other, "INSERT INTO bound_device (keyId, deviceInfo) VALUES (?, ?)");
            for (int key = 1000; key < 1030; ++key) {
                insert.bind(1, "k" + std::to_string(key));
                insert.bind(2, TextOf(key, pageSize));
                insert.exec();
                insert.reset();
            }
        }
        ASSERT_TRUE(store.InitServerDatabase(context));
        ASSERT_TRUE(store.LoadDatabase(context));
        ASSERT_EQ(context.dbContentPtr->execAndGet("PRAGMA page_size").getInt(), pageSize);
        Add(2000, 5);
        ExpectSaveWritesTheDatabase("replaced, then changed");
        Delete(1000, 30);
        ExpectSaveWritesTheDatabase("replaced, then emptied");
    }
}

// A save that fails at the file (another connection holds it) leaves the snapshot behind; the
// next save writes the database as it is then.
TEST_F(SnapshotReuseTest, SaveAfterASaveThatFailedAtTheFile)
{
    Verlo::SetSink([](const Verlo::LogLine&) {});
    Add(0, 100);
    ExpectSaveWritesTheDatabase("before the failure");
    {
        SQLite::Database other(DbFile(), SQLite::OPEN_READWRITE);
        other.exec("BEGIN EXCLUSIVE");
        Add(100, 200);
        Delete(0, 50);
        EXPECT_FALSE(store.SaveDatabase(context));
        other.exec("ROLLBACK");
    }
    Verlo::SetSink(nullptr);
    Delete(100, 10);
    ExpectSaveWritesTheDatabase("after the failure");
}

// A save that fails while it copies the pages in memory (out of memory half way) keeps nothing
// of the half copy; the next save writes the whole database.
TEST_F(SnapshotReuseTest, SaveAfterASaveThatFailedAtTheCopy)
{
    Add(0, 50);
    ExpectSaveWritesTheDatabase("before the failure");
    Add(50, 300, 1);
    Delete(0, 25);
    // The snapshot needs some 100 new pages for the growth: room for a third of them.
    ASSERT_GT(sqlite3_memory_used(), 0) << "SQLite counts no memory, so it cannot limit it";
    const sqlite3_int64 limit = sqlite3_hard_heap_limit64(-1);
    bool saved = false;
    {
        LogCapture log;
        sqlite3_hard_heap_limit64(sqlite3_memory_used() + 32 * 4096);
        saved = store.SaveDatabase(context);
        sqlite3_hard_heap_limit64(limit);
        EXPECT_TRUE(log.Contains("Save database failed: 7")) << "the copy did not run out of memory";  // SQLITE_NOMEM
    }
    EXPECT_FALSE(saved);
    ExpectSaveWritesTheDatabase("after the failure");
}

// A copy to another file takes a snapshot of its own: it holds the database, and the saves'
// snapshot still serves the next save.
TEST_F(SnapshotReuseTest, CopyToAnotherFileBesideTheSaves)
{
    Add(0, 200);
    ExpectSaveWritesTheDatabase("before the copy");
    Delete(0, 150);
    Add(200, 10);
    const std::string other = Folder() + "/Copy.db";
    store.SaveDatabaseToFile(context, other);
    ExpectFileHoldsTheDatabase(other);
    Add(210, 100);
    ExpectSaveWritesTheDatabase("after the copy");
}

// Saves from several threads at once, beside changes that grow and shrink the database: the
// snapshot is used by one save at a time, and the last save writes the last database.
TEST_F(SnapshotReuseTest, SavesFromSeveralThreads)
{
    Verlo::SetSink([](const Verlo::LogLine&) {});
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::atomic<int> failures {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const int key = t * 1000 + round;
                const bool changed =
                    round % 5 == 4
                        ? store.DeleteDeviceFromDatabase(context, "k" + std::to_string(key - 2), kTable)
                        : store.AddDeviceToDatabase(context, TextOf(key, 0), "k" + std::to_string(key), kTable);
                if (!changed || !store.SaveDatabase(context)) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    Verlo::SetSink(nullptr);
    EXPECT_EQ(failures.load(), 0);
    ExpectSaveWritesTheDatabase("saves from several threads");
}

}  // namespace
