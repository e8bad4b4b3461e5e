/*
 * Makes numbered device records as JSON text and fills a new SQLite file with them. A record's
 * text follows from its index and revision alone, so separate calls with the same arguments agree.
 * Seeding takes the key id and the text from the same index, in rising order.
 */
#include "BenchRecords.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <system_error>

std::string BenchKeyId(size_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "bench-key-%04zu", index);
    return name;
}

std::string BenchRecordText(size_t index, int revision)
{
    char mac[18];
    // Index 258 at revision 1 gives "02:00:00:01:02:01". The masks hold each part to two hex
    // digits, so the 17 characters and the terminator just fit the buffer. Indexes that differ
    // only above bit 23 share an address.
    std::snprintf(mac, sizeof mac, "02:00:%02zx:%02zx:%02zx:%02x", (index >> 16) & 0xff, (index >> 8) & 0xff,
                  index & 0xff, revision & 0xff);
    const nlohmann::json record {
        {"deviceId", BenchKeyId(index)},
        {"deviceName", "Bench phone " + std::to_string(index)},
        {"deviceType", 1},
        {"isConnected", 0},
        {"isPaired", true},
        {"isSupportCordane", true},
        {"macAddress", mac},
        {"modelName", "Model " + std::to_string(index % 17)},
        {"revision", revision},
        {"summary", std::string(970, static_cast<char>('a' + index % 26))},
        {"udid", "udid-" + std::to_string(index * 7919)},
    };
    return record.dump();
}

void SeedDeviceDatabase(const std::string& dbPath, size_t count)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(dbPath).parent_path(), ignored);
    std::filesystem::remove(dbPath, ignored);
    SQLite::Database db(dbPath, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // One transaction covers the tables and all rows, which spares a commit per insert. If a
    // statement throws, the destructor rolls everything back.
    SQLite::Transaction transaction(db);
    for (const char* table : {"udid_device", "present_device", "bound_device"}) {
        db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + table +
                "(id INTEGER PRIMARY KEY AUTOINCREMENT, keyId TEXT NOT NULL, deviceInfo TEXT NOT NULL);");
    }
    SQLite::Statement insert(db, "INSERT INTO bound_device (keyId, deviceInfo) VALUES(?, ?)");
    for (size_t index = 0; index < count; ++index) {
        insert.bind(1, BenchKeyId(index));
        insert.bind(2, BenchRecordText(index));
        insert.exec();
        // SQLite accepts new bindings on a statement that has run only after a reset.
        insert.reset();
    }
    transaction.commit();
}
