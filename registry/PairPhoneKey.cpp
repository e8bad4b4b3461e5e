/*
 * Loads the paired phone's registry values into a record and removes the phone's key. Both
 * operations find the key below the interactive user's SID text, and both test that it exists
 * before they go on. Reading then fills the record field by field, and a value that cannot be read
 * does not stop the rest.
 */
#include "PairPhoneKey.h"

#include <cstdint>
#include <memory>
#include <string>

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

std::wstring PairPhoneKeyPath()
{
    return GetCurrentUserSidstr() + kPairPhoneKeyPath;
}

}  // namespace

bool GetPairDeviceParam(PairedDeviceInfo& info)
{
    // Built once and used for all reads, because each call of PairPhoneKeyPath asks for the
    // interactive user again and could name another user halfway through the record.
    const std::wstring path = PairPhoneKeyPath();
    DM_REG_LOG(kLogProgress, "[DMData] GetPairDeviceParam currentUserDir = %s", WideToUtf8(path).c_str());
    if (!IsExistsRegKeyOnUsers(path)) {
        DM_REG_LOG(kLogDetail, "[DMData] GetPairDeviceParam IsExistsRegKeyOnUsers failed.");
        return false;
    }

    info.summary = ReadDeviceText(path, L"Summary");
    DM_REG_LOG(kLogProgress, "[DMData] GetPairDeviceParam summary = %s", info.summary.c_str());
    info.devName = ReadDeviceText(path, L"DevName");
    info.userName = ReadDeviceText(path, L"UserName");
    info.nickName = ReadDeviceText(path, L"NickName");

    // A value that cannot be deciphered keeps the MAC fields; the other values are read anyway.
    ReadMacAddress(path, info);

    // Read straight into the fields, so that a missing value keeps what they hold.
    Zel::Registry::GetValue(HKEY_USERS, path, L"DevType", info.devType, KEY_ALL_ACCESS);
    Zel::Registry::GetValue(HKEY_USERS, path, L"ShareType", info.shareType, KEY_ALL_ACCESS);

    // Unlike the two reads above, these helpers start from 0, so a missing value overwrites the
    // field with 0 or false instead of keeping what it held.
    info.isSupportVesmor = ReadDeviceNumber(path, L"IsSupportVesmor");
    info.isReverseChannel = ReadDeviceNumber(path, L"ReverseChannel") != 0;
    info.isWifi5GAbility = ReadDeviceNumber(path, L"Wifi5GAbility") != 0;
    // Just the number 1 means paired, whereas the neighbouring flags accept any non-zero number: a
    // stored 2 gives false here but true for ReverseChannel.
    info.isPaired = ReadDeviceNumber(path, L"IsPaired") == 1;
    info.isAuthor = ReadUserIsAuthor();

    info.modelName = ReadDeviceText(path, L"ModelName");
    info.peerUuid = ReadDeviceText(path, L"PairDeviceUUID");
    info.accountInfo = ReadDeviceNumber(path, L"PairDeviceAccountInfo");
    info.isTrusted = ReadDeviceNumber(path, L"PairedDeviceIsTrusted") != 0;
    // The stored number becomes the enum value as it stands, and a missing value becomes the one
    // for 0.
    info.connectType = static_cast<ConnectType>(ReadDeviceNumber(path, L"PairedDeviceConnectType"));
    info.deviceType = static_cast<DeviceType>(ReadDeviceNumber(path, L"PairedDeviceDeviceType"));
    info.trustType = static_cast<uint32_t>(ReadDeviceNumber(path, L"PairedDeviceTrusteType"));
    return true;
}

bool DeletePairPhoneKey()
{
    const std::wstring path = PairPhoneKeyPath();
    auto registry = std::make_unique<Zel::Registry>(KEY_ALL_ACCESS);
    registry->SetRootKey(HKEY_USERS);
    if (registry->KeyExists(path)) {
        registry->DeleteKey(path);
    }
    // Also reached when the key was absent or DeleteKey failed, so true does not prove a deletion.
    return true;
}

}  // namespace DM
