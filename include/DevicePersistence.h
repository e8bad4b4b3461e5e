// The exported device store: the tables "bound_device", "present_device" and "udid_device" of
// "DeviceManager.db" in the server user's data folder, each holding device-info JSON texts by
// key id.
//
// The service opens it with InitServer; any other process may open its own in-memory copy with
// InitClient and read it (UpdateDatabaseFromDisk takes up the file's newest content). Every set
// and delete is saved whole to the file before it returns.
//
// Status codes (named in DmStatus.h): 0 success, -4991 no record, -4992 save failed,
// -4993 query failed, -4994 delete failed, -4995 add failed.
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
