// Whole-database copies between the in-memory database and its file, page for page.
//
// A busy or locked file is waited for a bounded time (well under a second), by SQLite's own
// busy wait on the file's connection; a copy that cannot complete throws SQLite::Exception
// (its text SQLite's, with the operating system's reason where there is one) instead of
// pretending it copied.
#pragma once

#include <memory>
#include <string>

namespace SQLite {
class Database;
}

namespace DM {

enum class CopyDirection { Save, Load };

// Copies memory's "main" into the file at filePath (Save) or the file's "main" into memory
// (Load). The file is opened read-write and created when missing.
void CopyDatabase(SQLite::Database& memory, const std::string& filePath, CopyDirection direction);

// A private in-memory database to hold snapshots of another (SnapshotDatabase).
std::unique_ptr<SQLite::Database> OpenSnapshotDatabase();

// Makes `snapshot` (from OpenSnapshotDatabase) a copy of memory's "main", page for page: the
// pages it holds already are overwritten in place, missing ones added, surplus ones dropped, so
// that a snapshot kept from one copy to the next costs no fresh memory while the database keeps
// its size. Taking it costs a copy of the pages in memory; writing it to a file then needs
// nothing of `memory`. A copy that fails (throws) leaves `snapshot` of no use: drop it.
void SnapshotDatabase(SQLite::Database& memory, SQLite::Database& snapshot);

// Writes memory's "main" into a new file at filePath: aside first, then renamed into place, so
// that the file either does not exist or holds the whole database, whatever crash comes.
void CreateDatabaseFile(SQLite::Database& memory, const std::string& filePath);

// The SQLite result code behind a caught exception, -1 when it is no SQLite failure.
int ErrorCodeOf(const std::exception& error);

}  // namespace DM
