// What start-up does once the device store is open: the interactive user's device keys are
// cleared from the registry, and every stored present device has its connection state reset.
#include <map>
#include <nlohmann/json.hpp>

#include "CastingDeviceKeys.h"
#include "DeviceDataMgr.h"
#include "DeviceInfoJson.h"
#include "DeviceInfoKeyNames.h"
#include "InteractiveUser.h"
#include "PairPhoneKey.h"
#include "PairedDeviceInfo.h"
#include "PresentDeviceRefresh.h"
#include "DmLog.h"
#include "qvfileutil/Registry.h"

namespace DM {

namespace {

const std::wstring kBriselKey = L"\\SOFTWARE\\Orvane\\Quorix\\Brisel";
const std::wstring kDisableReconnectValue = L"DisableCordanePhoneReconnect";

// Compact text, characters beyond ASCII as their UTF-8 bytes.
std::string CompactText(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Whether phone reconnection is disabled; a value that cannot be read counts as disabled.
bool PhoneReconnectDisabled()
{
    int disabled = 1;
    Zel::Registry::GetValue(HKEY_USERS, GetCurrentUserSidstr() + kBriselKey, kDisableReconnectValue, disabled,
                            KEY_ALL_ACCESS);
    return disabled != 0;
}

}  // namespace

void DeviceDataMgr::GetDeviceFromRegistry()
{
    DM_IPC_LOG(kLogProgress, "Get devices from registry.");
    DeletePairPhoneKey();
    GetBoundDeviceFromRegistry();
}

void DeviceDataMgr::GetBoundDeviceFromRegistry()
{
    DM_IPC_LOG(kLogProgress, "Get bound devices.");
    std::vector<PairedDeviceInfo> devices;
    if (!GetTenvoDevice(devices)) {
        DM_IPC_LOG(kLogFailure, "Get registry bound devices failed.");
        return;
    }
    for (const auto& device : devices) {
        if (device.summary.empty()) {
            DM_IPC_LOG(kLogProgress, "summary is empty.");
            continue;
        }
        DeleteTenvoDevice(device.summary);
    }
    DM_IPC_LOG(kLogProgress, "Get regtry bound devices success.");
}

void DeviceDataMgr::GetPresentDeviceFromRegistry()
{
    DM_IPC_LOG(kLogProgress, "Get present devices.");
    PairedDeviceInfo device;
    if (!GetPairDeviceParam(device)) {
        DM_IPC_LOG(kLogFailure, "Get registry present devices failed.");
        return;
    }
    if (device.summary.empty()) {
        DM_IPC_LOG(kLogProgress, "summary is empty.");
        return;
    }
    device.deviceId = device.summary;
    nlohmann::json value;
    PairedDeviceInfoToJson(device, value);
    if (devicePersistence.SetPresentDevice(device.deviceId, CompactText(value)) != 0) {
        DM_IPC_LOG(kLogFailure, "Get registry present devices, SetPresentDevice failed.");
        return;
    }
    DeletePairPhoneKey();
    DM_IPC_LOG(kLogProgress, "Get present devices success.");
}

void DeviceDataMgr::UpdatePresentDeviceList()
{
    DM_IPC_LOG(kLogDetail, "Update present device list.");
    std::vector<PresentDeviceRefresh::Record> records;
    if (PresentDeviceRefresh::ReadPresentDevices(devicePersistence, records) != 0) {
        return;
    }
    // What each key id held when the list was read, and later what the refresh itself wrote
    // there: a reset is written only over that, never over a peer's set made since.
    std::map<std::string, PresentDeviceRefresh::Newest> asRead;
    for (const auto& record : records) {
        asRead[record.keyId] = PresentDeviceRefresh::Newest {true, record.rowId, record.deviceInfo};
    }
    for (const auto& record : records) {
        if (record.deviceInfo.empty()) {
            continue;  // never listed
        }
        nlohmann::json device;
        if (ParseJsonText(record.deviceInfo, device) != 0) {
            continue;
        }
        if (!device.is_object() || !device.contains(KEY_DEVICE_ID) || !device[KEY_DEVICE_ID].is_string()) {
            continue;
        }
        // The registry is read once per device on purpose, not once for the whole list.
        if (PhoneReconnectDisabled() && device.contains(KEY_IS_SUPPORT_CORDANE) &&
            device[KEY_IS_SUPPORT_CORDANE].is_boolean() && device[KEY_IS_SUPPORT_CORDANE].get<bool>()) {
            device[KEY_IS_PAIRED] = false;
        }
        device[KEY_IS_CONNECTED] = 0;
        const std::string keyId = device[KEY_DEVICE_ID].get<std::string>();
        const auto found = asRead.find(keyId);
        const PresentDeviceRefresh::Newest expected =
            found != asRead.end() ? found->second : PresentDeviceRefresh::Newest {};
        int status = 0;
        PresentDeviceRefresh::Newest written;
        if (PresentDeviceRefresh::ResetIfUnchanged(devicePersistence, keyId, expected, CompactText(device), status,
                                                   written) == PresentDeviceRefresh::Reset::Left) {
            DM_IPC_LOG(kLogDetail, "Present device %s changed since the list was read: left as it is.", keyId.c_str());
            continue;
        }
        asRead[keyId] = written;
    }
}

}  // namespace DM
