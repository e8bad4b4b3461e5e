// Device records for the service benchmark and the database file that holds them.
//
// Record i has key id "bench-key-NNNN" and a device-info JSON text of about 1.2 KB (the keys of
// a paired-device record, compact, in ascending order), the same text for the same i in every
// process. SeedDeviceDatabase writes "DeviceManager.db" as the service's store lays it out: the
// tables "udid_device", "present_device" and "bound_device", the records in "bound_device".
//
// Thread-safety: the functions share nothing; call them from any thread.
#pragma once

#include <cstddef>
#include <string>

std::string BenchKeyId(size_t index);
std::string BenchRecordText(size_t index, int revision = 0);
// Creates the folder and the file (replacing one that is there) with `count` records.
void SeedDeviceDatabase(const std::string& dbPath, size_t count);
