#include "CastingDeviceKeys.h"

#include <cstdint>
#include <memory>

#include "DeviceInfoKeyNames.h"
#include "ProtocolKeyNames.h"

#include "DeviceKeyPaths.h"
#include "DeviceValueReads.h"
#include "InteractiveUser.h"
#include "MacAddressValue.h"
#include "RegistryHelpers.h"
#include "DmLog.h"
#include "TextConversion.h"
#include "qvfileutil/Registry.h"

namespace DM {

namespace {

std::wstring TenvoKeyPath()
{
    return GetCurrentUserSidstr() + kTenvoKeyPath;
}

// The wide name of keyName when it is one sub-key name, else the empty text. The NUL test
// comes first because the conversion stops at a NUL and would hide what follows it.
std::wstring SubKeyNameOf(const std::string& keyName)
{
    if (keyName.find('\0') != std::string::npos) {
        return L"";
    }
    const std::wstring name = Utf8ToWide(keyName);
    return IsCastingDeviceKeyName(name) ? name : L"";
}

}  // namespace

bool IsCastingDeviceKeyName(const std::wstring& name)
{
    // An empty name would make the path the casting-device key itself, and a backslash would
    // reach past its direct sub-keys. "/" and ".." are ordinary characters of a registry key
    // name ("Kitchen..TV", "Phone/Pro"), so they are accepted like any other.
    return IsSingleKeyName(name);
}

bool GetTenvoDevice(std::vector<PairedDeviceInfo>& devices)
{
    std::vector<std::wstring> names;
    {
        auto registry = std::make_unique<Zel::Registry>(KEY_ALL_ACCESS);
        registry->SetRootKey(HKEY_USERS);
        // A missing key opens nothing and lists nothing.
        registry->OpenKey(TenvoKeyPath(), false);
        registry->GetKeyNames(names);
    }
    for (const auto& name : names) {
        const std::string keyName = WideToUtf8(name);
        DM_REG_LOG(kLogProgress, "[DMData] GetTenvoDevice keynames = %s", keyName.c_str());
        PairedDeviceInfo info;
        if (ReadTenvoDevice(keyName, info)) {
            devices.push_back(info);
        }
    }
    return true;
}

bool ReadTenvoDevice(const std::string& keyName, PairedDeviceInfo& info)
{
    const std::wstring name = SubKeyNameOf(keyName);
    if (name.empty()) {
        DM_REG_LOG(kLogFailure, "[DMData] ReadTenvoDevice key name refused, not one sub-key name.");
        return false;
    }
    const std::wstring path = TenvoKeyPath() + L"\\" + name;
    if (!IsExistsRegKeyOnUsers(path)) {
        return false;
    }

    info.summary = ReadDeviceText(path, L"Summary");
    info.devName = ReadDeviceText(path, L"DevName");
    info.userName = ReadDeviceText(path, L"UserName");
    info.nickName = ReadDeviceText(path, L"NickName");

    // A value that cannot be deciphered keeps the MAC fields; the other values are read anyway.
    ReadMacAddress(path, info);
    ReadTenvoDeviceFlags(path, info);

    info.modelName = ReadDeviceText(path, L"ModelName");
    info.isSupportVesmor = ReadDeviceNumber(path, L"IsSupportVesmor");
    info.peerUuid = ReadDeviceText(path, L"PairDeviceUUID");
    info.accountInfo = ReadDeviceNumber(path, L"PairDeviceAccountInfo");
    info.isTrusted = ReadDeviceNumber(path, L"PairedDeviceIsTrusted") != 0;
    info.trustType = static_cast<uint32_t>(ReadDeviceNumber(path, L"PairedDeviceTrusteType"));
    info.peerDeviceVersion = ReadDeviceText(path, L"DevVersion");
    return true;
}

void ReadTenvoDeviceFlags(const std::wstring& keyPath, PairedDeviceInfo& info)
{
    // Read straight into the fields, so that a missing value keeps what they hold.
    Zel::Registry::GetValue(HKEY_USERS, keyPath, L"DevType", info.devType, KEY_ALL_ACCESS);
    Zel::Registry::GetValue(HKEY_USERS, keyPath, L"ShareType", info.shareType, KEY_ALL_ACCESS);

    info.isReverseChannel = ReadDeviceNumber(keyPath, L"ReverseChannel") != 0;
    info.isWifi5GAbility = ReadDeviceNumber(keyPath, L"Wifi5GAbility") != 0;
    info.isPaired = ReadDeviceNumber(keyPath, L"IsPaired") == 1;
    info.isAuthor = ReadUserIsAuthor();
}

bool DeleteTenvoDevice(const std::string& keyName)
{
    DM_REG_LOG(kLogProgress, "Delete register");
    // The name comes from a device's own "Summary": whatever it holds, it must not reach the
    // casting-device key itself or any key but one of its direct sub-keys.
    const std::wstring name = SubKeyNameOf(keyName);
    if (name.empty()) {
        DM_REG_LOG(kLogFailure, "[DMData] DeleteTenvoDevice key name refused, not one sub-key name.");
        return true;
    }
    const std::wstring path = TenvoKeyPath() + L"\\" + name;
    auto registry = std::make_unique<Zel::Registry>(KEY_ALL_ACCESS);
    registry->SetRootKey(HKEY_USERS);
    if (registry->KeyExists(path)) {
        const bool deleted = registry->DeleteKey(path);
        DM_REG_LOG(kLogProgress, "Key exists, deleteKey result %d", deleted ? 1 : 0);
    }
    return true;
}

}  // namespace DM
