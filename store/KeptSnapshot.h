// The snapshot a save writes to the database file, kept from one save to the next.
//
// A fresh copy of the database for every save allocates the whole database anew, and memory
// that is new to the process is faulted in page by page; a kept one is refreshed in place, so
// that a save copies into pages that are mapped already and only growth allocates. The copy
// holds as much memory as the database itself for as long as it is kept.
//
// Thread-safety: none. The store refreshes and writes it under the save queue's file lock only.
#pragma once

#include <memory>

namespace SQLite {
class Database;
}

namespace DM {

class KeptSnapshot {
public:
    KeptSnapshot();
    ~KeptSnapshot();
    KeptSnapshot(const KeptSnapshot&) = delete;
    KeptSnapshot& operator=(const KeptSnapshot&) = delete;

    // Makes the kept copy the page-for-page image of memory's "main" and returns it; it stays
    // valid until the next call. Throws SQLite::Exception when no copy can be taken; nothing of
    // a failed copy is kept.
    SQLite::Database& Refresh(SQLite::Database& memory);

private:
    std::unique_ptr<SQLite::Database> copy_;
};

}  // namespace DM
