// The store's three tables as the store's tests drive them: the member functions of each, a
// file seeded with rows that no request touches, and reads of the file as another process
// makes them.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "DevicePersistence.h"
#include "LogCapture.h"

namespace store_tables {

using SetMember = int (DM::DevicePersistence::*)(const std::string&, const std::string&);
using GetMember = int (DM::DevicePersistence::*)(const std::string&, std::string&);

struct Table {
    const char* name;
    SetMember set;
    GetMember get;
};

inline const Table kTables[] = {
    {"bound_device", &DM::DevicePersistence::SetBoundDevice, &DM::DevicePersistence::GetBoundDevice},
    {"present_device", &DM::DevicePersistence::SetPresentDevice, &DM::DevicePersistence::GetPresentDevice},
    {"udid_device", &DM::DevicePersistence::SetUdidDevice, &DM::DevicePersistence::GetUdidDevice},
};

constexpr int kFillerRows = 300;

// The store's three tables at `dbFile` with kFillerRows rows each whose key ids begin with
// "filler-": copying the database for a save takes a while (about 1000 pages) and queries
// read many pages.
inline void SeedWithFiller(const std::string& dbFile)
{
    std::filesystem::create_directories(std::filesystem::path(dbFile).parent_path());
    SQLite::Database db(dbFile, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Transaction transaction(db);
    for (const Table& table : kTables) {
        db.exec(std::string("CREATE TABLE ") + table.name +
                "(id INTEGER PRIMARY KEY AUTOINCREMENT, keyId TEXT NOT NULL, deviceInfo TEXT NOT NULL);");
    }
    for (const Table& table : kTables) {
        SQLite::Statement insert(db, std::string("INSERT INTO ") + table.name + " (keyId, deviceInfo) VALUES (?, ?)");
        for (int row = 0; row < kFillerRows; ++row) {
            insert.bind(1, "filler-" + std::to_string(row));
            insert.bind(2, std::string(1200, static_cast<char>('a' + row % 26)));
            insert.exec();
            insert.reset();
        }
    }
    transaction.commit();
}

// The key ids, filler aside, that the file's table holds, read as any other process would.
inline std::multiset<std::string> KeysInFile(const std::string& path, const std::string& table)
{
    std::multiset<std::string> keys;
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    SQLite::Statement rows(db, "SELECT keyId FROM " + table);
    while (rows.executeStep()) {
        std::string key = rows.getColumn(0).getString();
        if (key.rfind("filler-", 0) != 0) {
            keys.insert(std::move(key));
        }
    }
    return keys;
}

// The newest record of the key id in the file's table; empty when it has none.
inline std::string RecordInFile(const std::string& path, const std::string& table, const std::string& keyId)
{
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    SQLite::Statement rows(db, "SELECT deviceInfo FROM " + table + " WHERE keyId = ? ORDER BY id DESC LIMIT 1");
    rows.bind(1, keyId);
    return rows.executeStep() ? rows.getColumn(0).getString() : std::string();
}

// Waits until the log holds `message` at least `count` times; false after 30 s without.
inline bool WaitForLines(const LogCapture& log, const std::string& message, long count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto messages = log.Messages();
        if (std::count(messages.begin(), messages.end(), message) >= count) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

}  // namespace store_tables
