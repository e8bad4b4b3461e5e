#include "KeptSnapshot.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <utility>

#include "DatabaseCopy.h"

namespace DM {

KeptSnapshot::KeptSnapshot() = default;
KeptSnapshot::~KeptSnapshot() = default;

SQLite::Database& KeptSnapshot::Refresh(SQLite::Database& memory)
{
    if (copy_) {
        try {
            SnapshotDatabase(memory, *copy_);
            return *copy_;
        } catch (const SQLite::Exception&) {
            // A copy of another page size (the database was replaced by a file's) cannot take
            // these pages, and a copy that failed half way is of no use: a fresh one takes any.
            copy_.reset();
        }
    }
    auto fresh = OpenSnapshotDatabase();
    SnapshotDatabase(memory, *fresh);
    copy_ = std::move(fresh);
    return *copy_;
}

}  // namespace DM
