// DM::TrustDeviceListPersist: the trusted-device list in the SQLite file "DeviceList.db" of the
// server user's data folder, one row per (groupId, deviceId) pair, every operation one
// prepared statement run directly on the file.
//
// Until Init opens the file the list is closed: row operations then change nothing and answer
// as if no row matched. Failures are logged, never thrown or returned as codes.
//
// Thread-safety: every member may be called from any thread at once. devListMutex is held by
// Init while it opens (or replaces) the database and by each row operation for its whole run,
// so no statement meets a database being replaced, and an insert's existence test and its
// insert or update happen as one step.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "TrustDevice.h"

namespace SQLite {
class Database;
}

namespace DM {

class TrustDeviceListPersist {
public:
    TrustDeviceListPersist();
    ~TrustDeviceListPersist();
    TrustDeviceListPersist(const TrustDeviceListPersist&) = delete;
    TrustDeviceListPersist& operator=(const TrustDeviceListPersist&) = delete;

    void Init();
    // Only logs; the database stays open until the object is destroyed.
    void UnInit();
    // UTF-8 path of "DeviceList.db", its folder created; empty on failure.
    std::string GetDevListFilePath();

    bool IsTrustDeviceExist(const TrustDevice& device);
    void InsertTrustDevice(const TrustDevice& device);
    void UpdateTrustDevice(const TrustDevice& device);
    void DeleteTrustDevice(const TrustDevice& device);
    // The extInfo of the pair's last row; empty when there is none.
    std::string QueryTrustDevice(const TrustDevice& device);

private:
    // The row operations' bodies, run with devListMutex held.
    bool IsTrustDeviceExistLocked(const TrustDevice& device);
    void InsertTrustDeviceLocked(const TrustDevice& device);
    void UpdateTrustDeviceLocked(const TrustDevice& device);
    // True when the list is open; logs the refusal otherwise.
    bool IsOpenLocked(const char* operation);

    std::unique_ptr<SQLite::Database> devListDbPtr;
    std::mutex devListMutex;
};

}  // namespace DM
