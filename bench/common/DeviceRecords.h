// Device records for the benchmarks, and the database file that holds them.
//
// Record i has the key id DeviceKeyId(i) and a device-info JSON text of about 1.2 KB, as the
// service stores them (the compact dump of a full paired-device record, keys in ascending
// order), distinct per record and the same for the same i and revision in every process. A
// later revision of a record is the same device's record as a later session stores it.
//
// Thread-safety: RecordsOf builds each size once, under a lock, and hands out a reference
// that stays valid and unchanged for the rest of the program; the other functions share
// nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct BenchRecords {
    std::vector<std::string> keyIds;
    std::vector<std::string> texts;

    size_t size() const { return keyIds.size(); }
    size_t TextBytes() const;
};

std::string DeviceKeyId(size_t index);
std::string DeviceInfoText(size_t index, int revision = 0);

// The first count records at revision 0; the same key id always gets the same text.
const BenchRecords& RecordsOf(size_t count);

// Writes a database file as the store leaves it after a first start and the sets of every
// record: the tables "udid_device", "present_device" and "bound_device", and in
// "bound_device" one row per record, oldest first. Folders above the file are made; an
// existing file is replaced. Failures throw SQLite::Exception.
void WriteDeviceDatabaseFile(const std::string& filePath, const BenchRecords& records);
