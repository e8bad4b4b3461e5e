// The two key-name headers hold exactly the texts the protocol and the device-info JSON use,
// in their fixed order; a constant added, dropped, renamed or reordered in a header fails here.
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "DeviceInfoKeyNames.h"
#include "ProtocolKeyNames.h"

namespace {

// One expected constant. The identifier is compared with the header's source text and the text
// with the compiled value; both are typed separately from the pointer, so all three members of a
// row must speak of the same constant.
struct KeyRow {
    const char* identifier;
    const std::string* constant;
    const char* text;
};

// Rows stand in the header's order, because row i is compared with the i-th declaration found
// there. A new constant needs its row at the matching position and a higher count in the
// static_assert below. Texts are written out in full since they do not follow from the
// identifiers: TAG_HOST_PKG_NAME is "hostPackageName", while TAG_FEATURE_VER repeats its own name.
const KeyRow kProtocolKeys[] = {
    {"DM_PKG_NAME", &DM::DM_PKG_NAME, "com.orvane.devicemanager"},
    {"DM_PKG_NAME_RESIDENT", &DM::DM_PKG_NAME_RESIDENT, "com.orvane.devicemanager.resident"},
    {"DM_PKG_NAME_DYNAMIC", &DM::DM_PKG_NAME_DYNAMIC, "com.orvane.devicemanager.dynamic"},
    {"TAG_TRUST_CYCLE", &DM::TAG_TRUST_CYCLE, "trustCycle"},
    {"TAG_TARGET_PKG_NAME", &DM::TAG_TARGET_PKG_NAME, "targetPkgName"},
    {"TAG_HOST_PKG_NAME", &DM::TAG_HOST_PKG_NAME, "hostPackageName"},
    {"TAG_REQUESTER", &DM::TAG_REQUESTER, "REQUESTER"},
    {"TAG_TOKEN", &DM::TAG_TOKEN, "TOKEN"},
    {"TAG_HOST", &DM::TAG_HOST, "HOST"},
    {"TAG_TARGET", &DM::TAG_TARGET, "TARGET"},
    {"TAG_VISIBILITY", &DM::TAG_VISIBILITY, "VISIBILITY"},
    {"TAG_GROUPIDS", &DM::TAG_GROUPIDS, "GROUPIDLIST"},
    {"TAG_REPLY", &DM::TAG_REPLY, "REPLY"},
    {"TAG_NET_ID", &DM::TAG_NET_ID, "NETID"},
    {"TAG_GROUP_ID", &DM::TAG_GROUP_ID, "GROUPID"},
    {"TAG_GROUP_NAME", &DM::TAG_GROUP_NAME, "GROUPNAME"},
    {"TAG_REQUEST_ID", &DM::TAG_REQUEST_ID, "REQUESTID"},
    {"TAG_DEVICE_ID", &DM::TAG_DEVICE_ID, "DEVICEID"},
    {"TAG_DEVICE_TYPE", &DM::TAG_DEVICE_TYPE, "DEVICETYPE"},
    {"TAG_APP_NAME", &DM::TAG_APP_NAME, "APPNAME"},
    {"TAG_APP_DESCRIPTION", &DM::TAG_APP_DESCRIPTION, "APPDESC"},
    {"TAG_APP_ICON", &DM::TAG_APP_ICON, "APPICON"},
    {"TAG_APP_THUMBNAIL", &DM::TAG_APP_THUMBNAIL, "APPTHUM"},
    {"TAG_INDEX", &DM::TAG_INDEX, "INDEX"},
    {"TAG_SLICE_NUM", &DM::TAG_SLICE_NUM, "SLICE"},
    {"TAG_THUMBNAIL_SIZE", &DM::TAG_THUMBNAIL_SIZE, "THUMSIZE"},
    {"TAG_AUTH_TYPE", &DM::TAG_AUTH_TYPE, "AUTHTYPE"},
    {"TAG_BUSINESS", &DM::TAG_BUSINESS, "BUSINESS"},
    {"TAG_MSG_CODEC", &DM::TAG_MSG_CODEC, "DM_MSG_CODEC"},
    {"TAG_MSG_TYPE", &DM::TAG_MSG_TYPE, "MSG_TYPE"},
    {"TAG_ITF_VER", &DM::TAG_ITF_VER, "ITF_VER"},
    {"TAG_FEATURE_VER", &DM::TAG_FEATURE_VER, "TAG_FEATURE_VER"},
    {"TAG_MIN_REQ_ITF_VER", &DM::TAG_MIN_REQ_ITF_VER, "TAG_MIN_REQ_ITF_VER"},
    {"DM_ITF_VER", &DM::DM_ITF_VER, "1.0"},
    {"DM_FEATURE_VER", &DM::DM_FEATURE_VER, "1.2"},
    {"DM_MIN_REQ_ITF_VER", &DM::DM_MIN_REQ_ITF_VER, "1.0"},
    {"TAG_TRUST_STATUS", &DM::TAG_TRUST_STATUS, "TRUSTSTATUS"},
    {"TAG_WIFI_PORT", &DM::TAG_WIFI_PORT, "WIFI_PORT"},
    {"TAG_WIFI_IP", &DM::TAG_WIFI_IP, "WIFI_IP"},
    {"TAG_REQUEST_AUTH_ADD_ID", &DM::TAG_REQUEST_AUTH_ADD_ID, "REQUEST_AUTH_ADD_ID"},
    {"TAG_INVITE_AUTH_ADD_ID", &DM::TAG_INVITE_AUTH_ADD_ID, "INVITE_AUTH_ADD_ID"},
    {"PARAM_KEY_DEVICE_NAME", &DM::PARAM_KEY_DEVICE_NAME, "deviceName"},
    {"PARAM_KEY_DISPLAY_TIME", &DM::PARAM_KEY_DISPLAY_TIME, "displayTime"},
    {"PARAM_KEY_QR_BITMAP", &DM::PARAM_KEY_QR_BITMAP, "qrBitMap"},
    {"PARAM_KEY_PIN_CODE", &DM::PARAM_KEY_PIN_CODE, "pinCode"},
    {"PARAM_KEY_START_ACTIVITY_TYPE", &DM::PARAM_KEY_START_ACTIVITY_TYPE, "startActivityType"},
    {"PARAM_KEY_AUTH_TYPE", &DM::PARAM_KEY_AUTH_TYPE, "authType"},
    {"PARAM_KEY_CHANNEL_ID", &DM::PARAM_KEY_CHANNEL_ID, "channelId"},
    {"PARAM_KEY_TOKEN", &DM::PARAM_KEY_TOKEN, "token"},
    {"PARAM_KEY_PIN_TOKEN", &DM::PARAM_KEY_PIN_TOKEN, "pinToken"},
    {"PARAM_KEY_APP_NAME", &DM::PARAM_KEY_APP_NAME, "appName"},
    {"PARAM_KEY_APP_DESCRIPTION", &DM::PARAM_KEY_APP_DESCRIPTION, "appDescription"},
    {"PARAM_KEY_APP_ICON", &DM::PARAM_KEY_APP_ICON, "appIcon"},
    {"PARAM_KEY_APP_THUMBNAIL", &DM::PARAM_KEY_APP_THUMBNAIL, "appThumbnail"},
    {"PARAM_KEY_CANCEL_DISPLAY", &DM::PARAM_KEY_CANCEL_DISPLAY, "cancelPinCodeDisplay"},
    {"PARAM_KEY_CANCEL_FLAG", &DM::PARAM_KEY_CANCEL_FLAG, "extraCancelFlag"},
    {"PARAM_KEY_BUSINESS", &DM::PARAM_KEY_BUSINESS, "business"},
    {"PARAM_KEY_DISPLAY_OWNER", &DM::PARAM_KEY_DISPLAY_OWNER, "displayOwner"},
    {"PARAM_KEY_BT_MAC", &DM::PARAM_KEY_BT_MAC, "btmac"},
    {"TAG_BR_MAC", &DM::TAG_BR_MAC, "BR_MAC"},
};

// Follows the same order rule as the protocol table. Several rows differ by little, such as
// KEY_DEV_TYPE "devType", KEY_DEVICE_TYPE "deviceType" and KEY_DEVICE_TYPES "deviceTypes", so copy
// texts exactly, including the space at the end of "summary ".
const KeyRow kDeviceInfoKeys[] = {
    {"KEY_DEV_TYPE", &DM::KEY_DEV_TYPE, "devType"},
    {"KEY_DEVICE_TYPES", &DM::KEY_DEVICE_TYPES, "deviceTypes"},
    {"KEY_SUMMARY", &DM::KEY_SUMMARY, "summary "},
    {"KEY_DEVICE_ID", &DM::KEY_DEVICE_ID, "deviceId"},
    {"KEY_DEV_NAME", &DM::KEY_DEV_NAME, "devName"},
    {"KEY_USER_NAME", &DM::KEY_USER_NAME, "userName"},
    {"KEY_NICK_NAME", &DM::KEY_NICK_NAME, "nickName"},
    {"KEY_MAC_ADDR", &DM::KEY_MAC_ADDR, "macAddr"},
    {"KEY_MAC_ADDR_INT", &DM::KEY_MAC_ADDR_INT, "macAddrInt"},
    {"KEY_IS_PAIRED", &DM::KEY_IS_PAIRED, "isPaired"},
    {"KEY_SHARE_TYPE", &DM::KEY_SHARE_TYPE, "shareType"},
    {"KEY_IS_REVERSE_CHANNEL", &DM::KEY_IS_REVERSE_CHANNEL, "isReverseChannel"},
    {"KEY_IS_WIFI5G_ABILITY", &DM::KEY_IS_WIFI5G_ABILITY, "isWifi5GAbility"},
    {"KEY_IS_AUTHOR", &DM::KEY_IS_AUTHOR, "isAuthor"},
    {"KEY_MODEL_NAME", &DM::KEY_MODEL_NAME, "modelName"},
    {"KEY_PEER_UUID", &DM::KEY_PEER_UUID, "peerUuid"},
    {"KEY_ACCOUNT_INFO", &DM::KEY_ACCOUNT_INFO, "accountInfo"},
    {"KEY_IS_TRUSTED", &DM::KEY_IS_TRUSTED, "isTrusted"},
    {"KEY_CONNECT_TYPE", &DM::KEY_CONNECT_TYPE, "connectType"},
    {"KEY_DEVICE_TYPE", &DM::KEY_DEVICE_TYPE, "deviceType"},
    {"KEY_CONNECTION_MEDIA", &DM::KEY_CONNECTION_MEDIA, "connectionMedia"},
    {"KEY_TRUST_TYPE", &DM::KEY_TRUST_TYPE, "trustType"},
    {"KEY_PEER_DEVICE_VERSION", &DM::KEY_PEER_DEVICE_VERSION, "peerDeviceVersion"},
    {"KEY_PEER_DEVICE_KELO_VERSION", &DM::KEY_PEER_DEVICE_KELO_VERSION, "peerDeviceKeloVersion"},
    {"KEY_IS_SUPPORT_CORDANE", &DM::KEY_IS_SUPPORT_CORDANE, "isSupportCordane"},
    {"KEY_IS_CONNECTED", &DM::KEY_IS_CONNECTED, "isConnected"},
    {"KEY_APK_VERSION_NOT_MATCH", &DM::KEY_APK_VERSION_NOT_MATCH, "apkVersionNotMatch"},
    {"KEY_PAIRED_IS_AUTHORIZED", &DM::KEY_PAIRED_IS_AUTHORIZED, "pairedIsAuthorized"},
    {"KEY_IS_FILE_SYSTEM_SUPPORTED", &DM::KEY_IS_FILE_SYSTEM_SUPPORTED, "isFileSystemSupported"},
    {"KEY_MULTI_DEVICE_SYNC_SWITCH", &DM::KEY_MULTI_DEVICE_SYNC_SWITCH, "multiDeviceSyncSwitch"},
    {"KEY_IS_PHONE_MIRROR_SUPPORTED", &DM::KEY_IS_PHONE_MIRROR_SUPPORTED, "isPhoneMirrorSupported"},
    {"KEY_PAIRED_DEVICE_IS_RECONNECT", &DM::KEY_PAIRED_DEVICE_IS_RECONNECT, "pairedDeviceIsReconnect"},
    {"KEY_PAIRED_DEVICE_RECONNECT_PERMIT", &DM::KEY_PAIRED_DEVICE_RECONNECT_PERMIT, "pairedDeviceReconnectPermit"},
    {"KEY_PAIRED_TIME", &DM::KEY_PAIRED_TIME, "pairedTime"},
    {"KEY_TIME_CYCLE", &DM::KEY_TIME_CYCLE, "timeCycle"},
    {"KEY_BUFFER_ENCRYPED", &DM::KEY_BUFFER_ENCRYPED, "bufferEncryped"},
    {"KEY_PHONE_PUBLIC_KEY", &DM::KEY_PHONE_PUBLIC_KEY, "phonePublicKey"},
    {"KEY_IS_SUPPORT_VESMOR", &DM::KEY_IS_SUPPORT_VESMOR, "isSupportVesmor"},
    {"KEY_RESERVE", &DM::KEY_RESERVE, "reserve"},
};

// Removing a constant from both the header and the table would satisfy the comparison at run time;
// the fixed count makes the build fail instead. With three 8-byte pointers a row takes 24 bytes,
// so 1440 / 24 gives 60.
static_assert(sizeof(kProtocolKeys) / sizeof(kProtocolKeys[0]) == 60, "60 protocol keys");
static_assert(sizeof(kDeviceInfoKeys) / sizeof(kDeviceInfoKeys[0]) == 39, "39 device-info keys");

// The identifiers declared in a header, in the order written.
std::vector<std::string> DeclaredIn(const std::string& header)
{
    // Reads the header as text while the test runs, since the compiler offers no way to ask for
    // the order of declarations. DM_INCLUDE_DIR must therefore name a folder that exists at run
    // time. If the file cannot be opened, the loop ends at once and the empty list fails the
    // caller's count check.
    std::ifstream in(std::string(DM_INCLUDE_DIR) + "/" + header);
    // The space at the end belongs to the match: it makes the identifier start right after these
    // 25 characters.
    const std::string declaration = "static const std::string ";
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        // Matches at column 0 only, so an indented declaration, or one that starts with another
        // keyword, is not counted and shows up as a wrong count.
        if (line.compare(0, declaration.size(), declaration) == 0) {
            // The name ends at the next space: in a line starting "static const std::string
            // TAG_TOKEN =" that is position 34, and 34 - 25 gives the 9 letters of TAG_TOKEN.
            // Without such a space find returns npos and the rest of the line is taken, which then
            // matches no identifier.
            const size_t end = line.find(' ', declaration.size());
            names.push_back(line.substr(declaration.size(), end - declaration.size()));
        }
    }
    return names;
}

// Takes the table by reference to an array so that N is deduced from it; a plain pointer would
// lose the number of rows.
template <size_t N>
void ExpectHeaderMatches(const std::string& header, const KeyRow (&rows)[N])
{
    const auto declared = DeclaredIn(header);
    // Must be fatal: the loop indexes declared up to N, which would run past the end of a shorter
    // list. It also reports a constant added to the header without a row.
    ASSERT_EQ(declared.size(), N) << header;
    for (size_t i = 0; i < N; ++i) {
        // Checks name and order from the source text, whereas the next check reads the compiled
        // constant. A reordered header fails here even though every value is still right.
        EXPECT_EQ(declared[i], rows[i].identifier) << header << " position " << i;
        EXPECT_EQ(*rows[i].constant, rows[i].text) << rows[i].identifier;
    }
}

TEST(KeyNamesTest, ProtocolKeysInOrder)
{
    ExpectHeaderMatches("ProtocolKeyNames.h", kProtocolKeys);
}

TEST(KeyNamesTest, DeviceInfoKeysInOrder)
{
    ExpectHeaderMatches("DeviceInfoKeyNames.h", kDeviceInfoKeys);
}

// Repeats texts the table already holds, so that someone who tidies up a spelling in both the
// header and the table still gets a failure that shows the spelling is deliberate.
TEST(KeyNamesTest, TextsThatLookWrongAreKeptAsTheyAre)
{
    // The space at the end is part of the key; JSON written under "summary" would be a different
    // member.
    EXPECT_EQ(DM::KEY_SUMMARY, "summary ");
    EXPECT_EQ(DM::KEY_BUFFER_ENCRYPED, "bufferEncryped");
    // "1.0" stands twice, as two distinct objects.
    EXPECT_EQ(DM::DM_ITF_VER, "1.0");
    EXPECT_EQ(DM::DM_MIN_REQ_ITF_VER, "1.0");
    // Compares addresses, not texts, so turning one constant into a reference to the other fails
    // although both read "1.0".
    EXPECT_NE(&DM::DM_ITF_VER, &DM::DM_MIN_REQ_ITF_VER);
}

}  // namespace
