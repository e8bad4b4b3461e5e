// Device records for the store benchmark: key ids and device-info JSON texts of about 1.2 KB
// each, as the service stores them (the compact dump of a full paired-device record, keys in
// ascending order), distinct per record.
//
// Thread-safety: RecordsOf builds each size once, under a lock, and hands out a reference
// that stays valid and unchanged for the rest of the program.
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

// The first count records; the same key id always gets the same text.
const BenchRecords& RecordsOf(size_t count);
