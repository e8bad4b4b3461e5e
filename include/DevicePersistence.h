// The exported device store: the tables "bound_device", "present_device" and "udid_device" of
// "DeviceManager.db" in the server user's data folder, each holding device-info JSON texts by
// key id.
//
// The service opens it with InitServer and holds the file's lock ("DeviceManager.db.lock")
// from then until the store is destroyed: one server per file. Any other process may open its
// own in-memory copy with InitClient and read it; UpdateDatabaseFromDisk takes up the file's
// newest content. A client's set or delete is made on a fresh load of the file, under the
// file's lock, and saved at once, so that it never takes back what others wrote.
//
// What the set and delete members answer (codes named in DmStatus.h):
//   0      the change is in the file (and in memory) as the call returns.
//   -4992  the save failed: the change stays in memory and reaches the file with the next save
//          that succeeds, unless a re-start (InitServer, InitClient, UpdateDatabaseFromDisk)
//          comes first, which discards it. Also when the file holds a database that could not
//          be loaded (damaged): memory is never saved over it.
//   -4994  nothing changed, in memory or in the file: the key id is empty, the store is not
//          open or lacks the table, or the delete failed; or, on a client's copy, a server holds the file (after a wait of
//          1 s), another client's change held it longer, its lock cannot be had, or the file
//          could not be loaded afresh. The log says which.
//   -4995  the record could not be added, and nothing was saved. For an empty record nothing
//          changed; otherwise the key id's old records are gone from memory (not yet from the
//          file, until the next save that succeeds).
// What the get and list members answer: 0 with the newest record of the key id (get) or every
// record, oldest first, appended to the list (list); -4991 the key id has no record (get
// only; the text is left as it was); -4993 the query failed or the store is not open.
//
// Thread-safety: every member may be called from any thread. A set's delete and add are one
// step under the store's lock, so no reader and no save ever finds the key id without its
// record; its save is shared with the other changes that wait at the same time.
#pragma once

#include <string>
#include <vector>

#include "DeviceTableStore.h"
#include "DmExport.h"

namespace DM {

struct DeviceTableTexts;
class PresentDeviceRefresh;

class DM_EXPORT DevicePersistence : public DeviceTableStore {
public:
    DevicePersistence();
    ~DevicePersistence();

    bool InitClient();
    bool InitServer();
    bool UnInitClient();
    bool UnInitServer();
    bool IsDatabaseFileExist();
    void UpdateDatabaseFromDisk();

    int SetBoundDevice(const std::string& keyId, const std::string& deviceInfo);
    int DeleteBoundDevice(const std::string& keyId);
    int GetBoundDevice(const std::string& keyId, std::string& deviceInfo);
    int GetBoundDeviceList(std::vector<std::string>& deviceInfoList);

    int SetPresentDevice(const std::string& keyId, const std::string& deviceInfo);
    int DeletePresentDevice(const std::string& keyId);
    int GetPresentDevice(const std::string& keyId, std::string& deviceInfo);
    int GetPresentDeviceList(std::vector<std::string>& deviceInfoList);

    int SetUdidDevice(const std::string& keyId, const std::string& deviceInfo);
    int DeleteUdidDevice(const std::string& keyId);
    int GetUdidDevice(const std::string& keyId, std::string& deviceInfo);
    int GetUdidDeviceiceInfoList(std::vector<std::string>& deviceInfoList);

private:
    // The start-up refresh's steps on the present table (not exported).
    friend class PresentDeviceRefresh;

    // The three tables differ only in their name and log texts (DeviceTableTexts).
    bool LoadDeviceTable();
    bool CreateDeviceTable();
    int SetDevice(const DeviceTableTexts& table, const std::string& keyId, const std::string& deviceInfo);
    int DeleteDevice(const DeviceTableTexts& table, const std::string& keyId);
    int GetDevice(const DeviceTableTexts& table, const std::string& keyId, std::string& deviceInfo);
    int GetDeviceList(const DeviceTableTexts& table, std::vector<std::string>& deviceInfoList);

    DeviceDbContext dbContext;
};

}  // namespace DM
