#include "DatabaseCopy.h"

#include "PrivateFiles.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <sqlite3.h>

#include "unique_fd/UniqueFd.h"

namespace DM {

namespace {

// Another process's save or load holds the file for a few milliseconds at most; a lock held
// longer than this is reported as a failure rather than waited out. SQLite waits itself: it
// keeps the lock it has (and, for a write, its claim to the exclusive one, which bars new
// readers) while it waits, so a stream of short readers cannot keep getting in first.
constexpr int kBusyTimeoutMs = 300;

// SQLite's text for a failure, with the operating system's reason when the file connection
// `file` knows one.
std::string FailureText(const std::string& sqliteText, sqlite3* file)
{
    const int osError = file != nullptr ? sqlite3_system_errno(file) : 0;
    return osError != 0 ? sqliteText + " (" + std::strerror(osError) + ")" : sqliteText;
}

// A connection to the database file, closed at the end of its scope.
class FileConnection {
public:
    explicit FileConnection(const std::string& filePath)
    {
        const int opened = sqlite3_open_v2(filePath.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (opened != SQLITE_OK) {
            const std::string text = FailureText(db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(opened), db_);
            sqlite3_close(db_);
            throw SQLite::Exception(text, opened);
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    }
    ~FileConnection() { sqlite3_close(db_); }
    FileConnection(const FileConnection&) = delete;
    FileConnection& operator=(const FileConnection&) = delete;

    sqlite3* Get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Copies source's "main" over target's in one backup step. `file` is the connection whose
// failure text tells why a copy failed.
void BackupMain(sqlite3* target, sqlite3* source, sqlite3* file)
{
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (backup == nullptr) {
        throw SQLite::Exception(FailureText(sqlite3_errmsg(target), file), sqlite3_errcode(target));
    }
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) {
        throw SQLite::Exception(FailureText(sqlite3_errstr(step), file), step);
    }
    if (finish != SQLITE_OK) {
        throw SQLite::Exception(FailureText(sqlite3_errmsg(target), file), finish);
    }
}

}  // namespace

// Why the file or its folder may not be written, as the operating system puts it; empty when
// both may be. SQLite does not keep the reason when it finds a file or folder read-only.
std::string WriteAccessReason(const std::string& filePath)
{
    if (::access(filePath.c_str(), W_OK) != 0 && errno != ENOENT) {
        return filePath + ": " + std::strerror(errno);
    }
    const auto slash = filePath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : filePath.substr(0, slash + 1);
    if (::access(folder.c_str(), W_OK) != 0) {
        return folder + ": " + std::strerror(errno);
    }
    return "";
}

void CopyDatabase(SQLite::Database& memory, const std::string& filePath, CopyDirection direction)
{
    try {
        const FileConnection file(filePath);
        if (direction == CopyDirection::Save) {
            BackupMain(file.Get(), memory.getHandle(), file.Get());
        } else {
            BackupMain(memory.getHandle(), file.Get(), file.Get());
        }
    } catch (const SQLite::Exception& e) {
        const int primary = e.getErrorCode() & 0xFF;
        const std::string text = e.what();
        if ((primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) && text.find(" (") == std::string::npos) {
            const std::string reason = WriteAccessReason(filePath);
            if (!reason.empty()) {
                throw SQLite::Exception(text + " (" + reason + ")", e.getErrorCode());
            }
        }
        throw;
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
    BackupMain(snapshot.getHandle(), memory.getHandle(), nullptr);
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
