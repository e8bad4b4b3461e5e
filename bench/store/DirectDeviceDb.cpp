/*
 * Keeps a SQLite database in memory and copies it whole to a file after each Set. The constructor
 * loads the file and prepares four statements, which Set, Get and List then reuse, so the SQL is
 * parsed only once per object.
 */
#include "DirectDeviceDb.h"

namespace {

const int kOpenFlags = SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE;

void RunStorePragmas(SQLite::Database& db)
{
    SQLite::Transaction transaction(db);
    db.exec("PRAGMA SQLITE_CONFIG_MEMSTATUS = 0");
    db.exec("PRAGMA auto_vacuum = 0");
    db.exec("PRAGMA cache_size = 10000");
    transaction.commit();
}

void SaveWhole(SQLite::Database& db, const std::string& filePath)
{
    SQLite::Transaction transaction(db);
    db.backup(filePath.c_str(), SQLite::Database::Save);
    transaction.commit();
}

}  // namespace

DirectDeviceDb::DirectDeviceDb(const std::string& filePath) : filePath_(filePath), db_(":memory:", kOpenFlags, 0)
{
    RunStorePragmas(db_);
    db_.backup(filePath_.c_str(), SQLite::Database::Load);
    // Prepared after the load, because preparing fails until the loaded file has supplied the
    // bound_device table.
    delete_ = std::make_unique<SQLite::Statement>(db_, "DELETE FROM bound_device WHERE keyId = ?");
    insert_ = std::make_unique<SQLite::Statement>(db_, "INSERT INTO bound_device (keyId, deviceInfo) VALUES(? , ?)");
    get_ = std::make_unique<SQLite::Statement>(db_, "SELECT * FROM bound_device WHERE keyId = ?;");
    list_ = std::make_unique<SQLite::Statement>(db_, "SELECT * FROM bound_device;");
}

// Members are destroyed in reverse order of declaration, so the statements are finalized before
// db_ closes.
DirectDeviceDb::~DirectDeviceDb() = default;

void DirectDeviceDb::Set(const std::string& keyId, const std::string& deviceInfo)
{
    delete_->bind(1, keyId);
    delete_->exec();
    // A statement that has run must be reset before it can be bound and run again.
    delete_->reset();
    insert_->bind(1, keyId);
    insert_->bind(2, deviceInfo);
    insert_->exec();
    insert_->reset();
    Save();
}

void DirectDeviceDb::Save()
{
    SaveWhole(db_, filePath_);
}

bool DirectDeviceDb::Get(const std::string& keyId, std::string& deviceInfo)
{
    get_->bind(1, keyId);
    bool found = false;
    while (get_->executeStep()) {
        // Columns count from 0, so this is the third. Each row overwrites the one before, so the
        // last row wins; with no row, deviceInfo keeps its old content.
        deviceInfo = get_->getColumn(2).getString();
        found = true;
    }
    get_->reset();
    return found;
}

void DirectDeviceDb::List(std::vector<std::string>& deviceInfoList)
{
    while (list_->executeStep()) {
        deviceInfoList.push_back(list_->getColumn(2).getString());
    }
    list_->reset();
}
