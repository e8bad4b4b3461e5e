// A program of a host or a client process that uses the exported classes. The test compiles it
// with the exported headers and the system's headers alone (no other include folder), each
// exported header first in turn: so every one of them stands alone.
#include <string>
#include <vector>

#include "DeviceDataMgr.h"
#include "DevicePersistence.h"
#include "DmStatus.h"

int ReadBoundDevices(std::vector<std::string>& deviceInfoList)
{
    DM::DevicePersistence store;
    if (!store.InitClient()) {
        return DM::kStatusQueryFailed;
    }
    store.UpdateDatabaseFromDisk();
    std::string deviceInfo;
    if (store.GetBoundDevice("key", deviceInfo) == DM::kStatusOk) {
        deviceInfoList.push_back(deviceInfo);
    }
    return store.GetBoundDeviceList(deviceInfoList);
}

void StartAndStopTheService()
{
    DM::DeviceDataMgr& manager = DM::DeviceDataMgr::GetInstance();
    manager.Init();
    manager.UnInit();
}
