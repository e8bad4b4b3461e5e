#include "DeviceInfoJson.h"

#include <cmath>
#include <limits>
#include <utility>

// The key texts: this file's own copies of the shared key-name constants, constructed
// before any conversion can run.
#include "DeviceInfoKeyNames.h"
#include "ProtocolKeyNames.h"

using Json = nlohmann::json;

namespace {

// Visits the 38 fields with their keys, in the order in which the text is written and read.
template <typename Record, typename Visitor>
void VisitFields(Record& info, Visitor&& visit)
{
    visit(DM::KEY_DEV_TYPE, info.devType);
    visit(DM::KEY_DEVICE_TYPES, info.deviceTypes);
    visit(DM::KEY_SUMMARY, info.summary);
    visit(DM::KEY_DEVICE_ID, info.deviceId);
    visit(DM::KEY_DEV_NAME, info.devName);
    visit(DM::KEY_USER_NAME, info.userName);
    visit(DM::KEY_NICK_NAME, info.nickName);
    visit(DM::KEY_MAC_ADDR, info.macAddr);
    visit(DM::KEY_MAC_ADDR_INT, info.macAddrInt);
    visit(DM::KEY_IS_PAIRED, info.isPaired);
    visit(DM::KEY_SHARE_TYPE, info.shareType);
    visit(DM::KEY_IS_REVERSE_CHANNEL, info.isReverseChannel);
    visit(DM::KEY_IS_WIFI5G_ABILITY, info.isWifi5GAbility);
    visit(DM::KEY_IS_AUTHOR, info.isAuthor);
    visit(DM::KEY_MODEL_NAME, info.modelName);
    visit(DM::KEY_PEER_UUID, info.peerUuid);
    visit(DM::KEY_ACCOUNT_INFO, info.accountInfo);
    visit(DM::KEY_IS_TRUSTED, info.isTrusted);
    visit(DM::KEY_CONNECT_TYPE, info.connectType);
    visit(DM::KEY_DEVICE_TYPE, info.deviceType);
    visit(DM::KEY_CONNECTION_MEDIA, info.connectionMedia);
    visit(DM::KEY_TRUST_TYPE, info.trustType);
    visit(DM::KEY_PEER_DEVICE_VERSION, info.peerDeviceVersion);
    visit(DM::KEY_PEER_DEVICE_KELO_VERSION, info.peerDeviceKeloVersion);
    visit(DM::KEY_IS_SUPPORT_CORDANE, info.isSupportCordane);
    visit(DM::KEY_IS_CONNECTED, info.isConnected);
    visit(DM::KEY_APK_VERSION_NOT_MATCH, info.apkVersionNotMatch);
    visit(DM::KEY_PAIRED_IS_AUTHORIZED, info.pairedIsAuthorized);
    visit(DM::KEY_IS_FILE_SYSTEM_SUPPORTED, info.isFileSystemSupported);
    visit(DM::KEY_MULTI_DEVICE_SYNC_SWITCH, info.multiDeviceSyncSwitch);
    visit(DM::KEY_IS_PHONE_MIRROR_SUPPORTED, info.isPhoneMirrorSupported);
    visit(DM::KEY_PAIRED_DEVICE_IS_RECONNECT, info.pairedDeviceIsReconnect);
    visit(DM::KEY_PAIRED_DEVICE_RECONNECT_PERMIT, info.pairedDeviceReconnectPermit);
    visit(DM::KEY_PAIRED_TIME, info.pairedTime);
    visit(DM::KEY_TIME_CYCLE, info.timeCycle);
    visit(DM::KEY_PHONE_PUBLIC_KEY, info.phonePublicKey);
    visit(DM::KEY_IS_SUPPORT_VESMOR, info.isSupportVesmor);
    visit(DM::KEY_RESERVE, info.reserve);
}

// ---- writing ----

Json ToJsonValue(const std::string& text)
{
    return text;
}

Json ToJsonValue(bool flag)
{
    return flag;
}

Json ToJsonValue(int32_t number)
{
    return number;
}

Json ToJsonValue(int64_t number)
{
    return number;
}

// trustType and the enumerations travel as their 32 bits read as a signed number.
Json ToJsonValue(uint32_t number)
{
    return static_cast<int32_t>(number);
}

template <typename Enum, typename = std::enable_if_t<std::is_enum<Enum>::value>>
Json ToJsonValue(Enum value)
{
    return static_cast<int32_t>(value);
}

Json ToJsonValue(const std::wstring& wide)
{
    Json units = Json::array();
    for (wchar_t unit : wide) {
        units.push_back(static_cast<uint32_t>(unit) & 0xFFFFU);
    }
    return units;
}

// ---- reading ----

// A floating value for an integer field is cut toward zero. C++ gives no result for a cut
// beyond the field's range, so such a value saturates at the nearer end of that range, and
// NaN reads as 0.
template <typename Field>
Field CutTowardZero(double value)
{
    using Limits = std::numeric_limits<Field>;
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<double>(Limits::min())) {
        return Limits::min();
    }
    if (value >= static_cast<double>(Limits::max())) {
        return Limits::max();
    }
    return static_cast<Field>(value);
}

template <typename Field>
void ReadNumber(const Json& value, Field& field)
{
    if (value.is_number_float()) {
        field = CutTowardZero<Field>(value.get<double>());
        return;
    }
    field = value.get<Field>();  // the library's typed get: its type error for other types
}

void ReadField(const Json& value, int32_t& field)
{
    ReadNumber(value, field);
}

void ReadField(const Json& value, uint32_t& field)
{
    ReadNumber(value, field);
}

void ReadField(const Json& value, int64_t& field)
{
    ReadNumber(value, field);
}

template <typename Enum, typename = std::enable_if_t<std::is_enum<Enum>::value>>
void ReadField(const Json& value, Enum& field)
{
    if (value.is_number_float()) {
        field = static_cast<Enum>(CutTowardZero<int32_t>(value.get<double>()));
        return;
    }
    field = value.get<Enum>();
}

void ReadField(const Json& value, bool& field)
{
    field = value.get<bool>();
}

void ReadField(const Json& value, std::string& field)
{
    field = value.get<std::string>();
}

// An array of numbers (or booleans), one UTF-16 code unit each.
void ReadField(const Json& value, std::wstring& field)
{
    if (!value.is_array()) {
        field = value.get<std::wstring>();  // raises the library's type error
        return;
    }
    std::wstring units;
    units.reserve(value.size());
    for (const Json& element : value) {
        char16_t unit = 0;
        if (element.is_number_float()) {
            unit = CutTowardZero<char16_t>(element.get<double>());
        } else {
            unit = element.get<char16_t>();
        }
        units.push_back(static_cast<wchar_t>(unit));
    }
    field = std::move(units);
}

}  // namespace

int PairedDeviceInfoToJson(const PairedDeviceInfo& info, Json& json)
{
    VisitFields(info, [&json](const std::string& key, const auto& field) { json[key] = ToJsonValue(field); });
    return 0;
}

int ParseJsonText(const std::string& text, Json& json)
{
    // The parser stops at a NUL as at the end of the text, so "{}" followed by a NUL and
    // anything would pass as "{}": a NUL is never part of one JSON value.
    if (text.empty() || text.find('\0') != std::string::npos) {
        return DM::kStatusUnreadable;
    }
    try {
        if (!Json::accept(text, false)) {
            return DM::kStatusUnreadable;
        }
        Json parsed = Json::parse(text, nullptr, false, false);
        if (parsed.is_discarded()) {
            return DM::kStatusUnreadable;
        }
        json = std::move(parsed);
    } catch (const nlohmann::json::exception&) {
        return DM::kStatusUnreadable;
    }
    return 0;
}

int JsonTextToPairedDeviceInfo(const std::string& text, PairedDeviceInfo& info)
{
    Json value;
    if (ParseJsonText(text, value) != 0) {
        return DM::kStatusUnreadable;
    }
    if (!value.is_object()) {
        return 0;
    }
    VisitFields(info, [&value](const std::string& key, auto& field) {
        const auto entry = value.find(key);
        if (entry != value.end()) {
            ReadField(*entry, field);
        }
    });
    return 0;
}
