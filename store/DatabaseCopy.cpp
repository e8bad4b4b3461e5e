#include "DatabaseCopy.h"

#include "PrivateFiles.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <sqlite3.h>

#include "unique_fd/UniqueFd.h"

namespace DM {

namespace {

// Another process's save or load holds the file for a few milliseconds at most; a lock held
// longer than this is reported as a failure rather than waited out.
constexpr auto kBusyBudget = std::chrono::milliseconds(300);
constexpr int kBusyPauseMs = 2;

bool IsBusy(int code)
{
    const int primary = code & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Copies source's "main" over target's in one backup, waiting a bounded time for a busy file.
void BackupMain(sqlite3* target, sqlite3* source)
{
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (backup == nullptr) {
        throw SQLite::Exception(target, sqlite3_errcode(target));
    }
    const auto deadline = std::chrono::steady_clock::now() + kBusyBudget;
    int step = SQLITE_OK;
    for (;;) {
        step = sqlite3_backup_step(backup, -1);
        if (step == SQLITE_DONE || !IsBusy(step) || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        sqlite3_sleep(kBusyPauseMs);
    }
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) {
        throw SQLite::Exception(sqlite3_errstr(step), step);
    }
    if (finish != SQLITE_OK) {
        throw SQLite::Exception(target, finish);
    }
}

}  // namespace

void CopyDatabase(SQLite::Database& memory, const std::string& filePath, CopyDirection direction)
{
    SQLite::Database file(filePath, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    if (direction == CopyDirection::Save) {
        BackupMain(file.getHandle(), memory.getHandle());
    } else {
        BackupMain(memory.getHandle(), file.getHandle());
    }
}

std::unique_ptr<SQLite::Database> OpenSnapshotDatabase()
{
    auto snapshot = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // A rollback journal would copy every page it overwrites once more, only to restore a copy
    // that a failure makes useless anyway.
    snapshot->exec("PRAGMA journal_mode = OFF");
    return snapshot;
}

void SnapshotDatabase(SQLite::Database& memory, SQLite::Database& snapshot)
{
    BackupMain(snapshot.getHandle(), memory.getHandle());
}

void CreateDatabaseFile(SQLite::Database& memory, const std::string& filePath)
{
    const std::string aside = filePath + ".new";
    const std::string asideJournal = aside + "-journal";
    // Whatever an earlier crash left aside is of no use.
    ::unlink(aside.c_str());
    ::unlink(asideJournal.c_str());
    // Made owner-only before SQLite opens it; its journal takes the file's rights.
    if (!CreatePrivateFile(aside)) {
        const int error = errno;
        throw SQLite::Exception(std::string("cannot create the new database file: ") + std::strerror(error),
                                SQLITE_CANTOPEN);
    }
    try {
        CopyDatabase(memory, aside, CopyDirection::Save);  // committed, and so synced, on return
    } catch (...) {
        ::unlink(aside.c_str());  // a disk that filled up leaves nothing behind
        ::unlink(asideJournal.c_str());
        throw;
    }
    if (::rename(aside.c_str(), filePath.c_str()) != 0) {
        const int error = errno;
        ::unlink(aside.c_str());
        throw SQLite::Exception(std::string("cannot rename the new database file: ") + std::strerror(error),
                                SQLITE_CANTOPEN);
    }
    const std::string folder = filePath.substr(0, filePath.find_last_of('/') + 1);
    const sysfd::UniqueFd folderFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.Valid()) {
        ::fsync(folderFd.Get());  // the rename itself outlives a power loss
    }
}

int ErrorCodeOf(const std::exception& error)
{
    const auto* sqliteError = dynamic_cast<const SQLite::Exception*>(&error);
    return sqliteError != nullptr ? sqliteError->getErrorCode() : -1;
}

}  // namespace DM
