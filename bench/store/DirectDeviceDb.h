// The floor of the store benchmark: the database work of the device store done directly with
// SQLiteCpp, without the store's checks, locks, statement building or logging.
//
// The database is the store's own kind: an in-memory database opened with the same flags and
// the same three PRAGMA statements, loaded from a file of the same layout (the three device
// tables), and saved whole to that file after each set, in one backup step inside a
// transaction. Statements are prepared once.
//
// Thread-safety: none; one thread uses an object at a time. Failures throw SQLite::Exception.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <string>
#include <vector>

class DirectDeviceDb {
public:
    // Opens the in-memory database and loads filePath into it; Set saves back to filePath.
    explicit DirectDeviceDb(const std::string& filePath);
    ~DirectDeviceDb();
    DirectDeviceDb(const DirectDeviceDb&) = delete;
    DirectDeviceDb& operator=(const DirectDeviceDb&) = delete;

    // Replaces the key id's rows by one row, then saves the whole database to the file.
    void Set(const std::string& keyId, const std::string& deviceInfo);
    // The newest row's text of the key id; false when there is none.
    bool Get(const std::string& keyId, std::string& deviceInfo);
    // Appends every row's text, oldest first.
    void List(std::vector<std::string>& deviceInfoList);
    void Save();

private:
    std::string filePath_;
    SQLite::Database db_;
    std::unique_ptr<SQLite::Statement> delete_;
    std::unique_ptr<SQLite::Statement> insert_;
    std::unique_ptr<SQLite::Statement> get_;
    std::unique_ptr<SQLite::Statement> list_;
};
