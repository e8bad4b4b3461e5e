// Device-info key names: the keys of a device record's JSON text, in the order the record
// lists its fields. The JSON conversion and the present-device refresh read them.
//
// "summary " really ends in a blank and "bufferEncryped" is really spelled so: stored records
// use these exact texts, so they must not be corrected here.
//
// Each constant has internal linkage, so every source file that includes this header holds its
// own copy, constructed during that file's static initialisation in the order written here.
// Immutable after construction; safe to read from any thread once the library is loaded.
#pragma once

#include <string>

namespace DM {

static const std::string KEY_DEV_TYPE = "devType";
static const std::string KEY_DEVICE_TYPES = "deviceTypes";
static const std::string KEY_SUMMARY = "summary ";
static const std::string KEY_DEVICE_ID = "deviceId";
static const std::string KEY_DEV_NAME = "devName";
static const std::string KEY_USER_NAME = "userName";
static const std::string KEY_NICK_NAME = "nickName";
static const std::string KEY_MAC_ADDR = "macAddr";
static const std::string KEY_MAC_ADDR_INT = "macAddrInt";
static const std::string KEY_IS_PAIRED = "isPaired";
static const std::string KEY_SHARE_TYPE = "shareType";
static const std::string KEY_IS_REVERSE_CHANNEL = "isReverseChannel";
static const std::string KEY_IS_WIFI5G_ABILITY = "isWifi5GAbility";
static const std::string KEY_IS_AUTHOR = "isAuthor";
static const std::string KEY_MODEL_NAME = "modelName";
static const std::string KEY_PEER_UUID = "peerUuid";
static const std::string KEY_ACCOUNT_INFO = "accountInfo";
static const std::string KEY_IS_TRUSTED = "isTrusted";
static const std::string KEY_CONNECT_TYPE = "connectType";
static const std::string KEY_DEVICE_TYPE = "deviceType";
static const std::string KEY_CONNECTION_MEDIA = "connectionMedia";
static const std::string KEY_TRUST_TYPE = "trustType";
static const std::string KEY_PEER_DEVICE_VERSION = "peerDeviceVersion";
static const std::string KEY_PEER_DEVICE_KELO_VERSION = "peerDeviceKeloVersion";
static const std::string KEY_IS_SUPPORT_CORDANE = "isSupportCordane";
static const std::string KEY_IS_CONNECTED = "isConnected";
static const std::string KEY_APK_VERSION_NOT_MATCH = "apkVersionNotMatch";
static const std::string KEY_PAIRED_IS_AUTHORIZED = "pairedIsAuthorized";
static const std::string KEY_IS_FILE_SYSTEM_SUPPORTED = "isFileSystemSupported";
static const std::string KEY_MULTI_DEVICE_SYNC_SWITCH = "multiDeviceSyncSwitch";
static const std::string KEY_IS_PHONE_MIRROR_SUPPORTED = "isPhoneMirrorSupported";
static const std::string KEY_PAIRED_DEVICE_IS_RECONNECT = "pairedDeviceIsReconnect";
static const std::string KEY_PAIRED_DEVICE_RECONNECT_PERMIT = "pairedDeviceReconnectPermit";
static const std::string KEY_PAIRED_TIME = "pairedTime";
static const std::string KEY_TIME_CYCLE = "timeCycle";
// Written by no one and read by no one; kept so the key list stays complete.
static const std::string KEY_BUFFER_ENCRYPED = "bufferEncryped";
static const std::string KEY_PHONE_PUBLIC_KEY = "phonePublicKey";
static const std::string KEY_IS_SUPPORT_VESMOR = "isSupportVesmor";
static const std::string KEY_RESERVE = "reserve";

}  // namespace DM
