// The paired-device record: the typed form of one device record, filled by the registry
// import, completed by the start-up refresh and converted to and from the device-info JSON
// text (DeviceInfoJson.h) that the device tables store.
//
// A plain value type: no base class, nothing virtual, no operations beyond construction,
// copy, move and destruction. Like any value, one object is not to be written by two
// threads at once; distinct objects are independent.
#pragma once

#include <cstdint>
#include <string>

// The three enumeration types carry numbers only: they have no named enumerators, and every
// value that passes through them is a signed 32-bit number.
enum DeviceType : int32_t {};
enum ConnectType : int32_t {};
enum ConnectionMedia : int32_t {};

// How a paired device connects: the two fields travel together and take their defaults
// from here (connection type 2, device type -1, no known type).
struct PairedConnectInfo {
    PairedConnectInfo() : connectType(static_cast<ConnectType>(2)), deviceType(static_cast<DeviceType>(-1)) {}

    ConnectType connectType;
    DeviceType deviceType;
};

struct PairedDeviceInfo {
    PairedDeviceInfo() = default;
    PairedDeviceInfo(const PairedDeviceInfo&) = default;
    PairedDeviceInfo(PairedDeviceInfo&&) = default;
    PairedDeviceInfo& operator=(const PairedDeviceInfo&) = default;
    PairedDeviceInfo& operator=(PairedDeviceInfo&&) = default;
    ~PairedDeviceInfo() = default;

    int32_t devType = 0;
    // No operation sets it, yet every device-info text carries it: -1, "no type", as for
    // deviceType, so that a stored text never holds an indeterminate number.
    DeviceType deviceTypes = static_cast<DeviceType>(-1);
    std::string summary;
    std::string deviceId;
    std::string devName;
    std::string userName;
    std::string nickName;
    std::string macAddr;
    int64_t macAddrInt = 0;
    bool isPaired = false;
    int32_t shareType = 1;
    bool isReverseChannel = true;
    bool isWifi5GAbility = true;
    bool isAuthor = false;
    std::string modelName;
    std::string peerUuid;
    int32_t accountInfo = 0;
    bool isTrusted = false;
    // The members of PairedConnectInfo, at its place and with its defaults; they are used
    // as plain fields of the record everywhere, the JSON text included.
    ConnectType connectType = PairedConnectInfo().connectType;
    DeviceType deviceType = PairedConnectInfo().deviceType;
    ConnectionMedia connectionMedia = static_cast<ConnectionMedia>(-1);
    uint32_t trustType = 0;
    std::string peerDeviceVersion;
    std::string peerDeviceKeloVersion;
    bool isSupportCordane = false;
    std::string phonePublicKey;
    int32_t isSupportVesmor = 0;
    int32_t reserve = 0;
    std::wstring pairedTime;  // UTF-16 code units, one per element
    std::wstring timeCycle;   // UTF-16 code units, one per element
    int32_t isConnected = 0;
    int32_t apkVersionNotMatch = 0;
    int32_t pairedIsAuthorized = 0;
    int32_t isFileSystemSupported = 0;
    int32_t multiDeviceSyncSwitch = 0;
    int32_t isPhoneMirrorSupported = 0;
    int32_t pairedDeviceIsReconnect = 0;
    std::string pairedDeviceReconnectPermit;
};
