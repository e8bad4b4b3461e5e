// What start-up does once the device store is open: the interactive user's device keys are
// cleared from the registry, and every stored present device has its connection state reset.
#include <nlohmann/json.hpp>

#include "CastingDeviceKeys.h"
#include "DeviceDataMgr.h"
#include "DeviceInfoJson.h"
#include "DeviceInfoKeyNames.h"
#include "InteractiveUser.h"
#include "PairPhoneKey.h"
#include "PairedDeviceInfo.h"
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
    std::vector<std::string> deviceInfoList;
    if (devicePersistence.GetPresentDeviceList(deviceInfoList) != 0) {
        return;
    }
    for (const auto& text : deviceInfoList) {
        nlohmann::json device;
        if (ParseJsonText(text, device) != 0) {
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
        devicePersistence.SetPresentDevice(device[KEY_DEVICE_ID].get<std::string>(), CompactText(device));
    }
}

}  // namespace DM
