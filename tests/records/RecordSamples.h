// Sample paired-device records for the record and JSON tests, and a field-by-field check.
#pragma once

#include <gtest/gtest.h>

#include "PairedDeviceInfo.h"

// Every one of the 38 fields away from its default, texts beyond ASCII and a wide text with
// a surrogate pair included.
inline PairedDeviceInfo FilledRecord()
{
    // A new field of the record needs a value here that differs from its default and a line in
    // ExpectSameRecord. Left at its default, it would compare equal even if a copy had dropped it.
    PairedDeviceInfo info;
    info.devType = 7;
    info.deviceTypes = static_cast<DeviceType>(12);
    // The escapes are UTF-8 bytes: three for one character here, two in deviceId and four in
    // nickName, so the different multi-byte lengths are covered.
    info.summary = "tenvo-\xE4\xB8\xAD";
    info.deviceId = "device-\xC3\xA9";
    info.devName = "Living room";
    info.userName = "alice";
    info.nickName = "\xF0\x9F\x98\x80 phone";
    info.macAddr = "AA:BB:CC:DD:EE:FF";
    // Negative and wider than 32 bits, so a conversion that narrows the number or drops its sign
    // changes it.
    info.macAddrInt = -0x1122334455667788LL;
    info.isPaired = true;
    info.shareType = -3;
    // False is the telling value for this flag and the next, since both default to true.
    info.isReverseChannel = false;
    info.isWifi5GAbility = false;
    info.isAuthor = true;
    info.modelName = "QX-42";
    info.peerUuid = "0f9a6a4e-8c1b-4d2e-9d3c-5b7e1a2c3d4e";
    info.accountInfo = 2147483647;
    info.isTrusted = true;
    info.connectType = static_cast<ConnectType>(0);
    info.deviceType = static_cast<DeviceType>(3);
    // The smallest int32_t, written as a subtraction because 2147483648 does not fit an int and
    // its negation would have a wider type.
    info.connectionMedia = static_cast<ConnectionMedia>(-2147483647 - 1);
    // The largest 32-bit unsigned number; passed through a signed 32-bit type it would come out as
    // -1.
    info.trustType = 4294967295U;
    info.peerDeviceVersion = "3.1.4";
    info.peerDeviceKeloVersion = "2.7";
    info.isSupportCordane = true;
    info.phonePublicKey = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE";
    info.isSupportVesmor = 1;
    info.reserve = -1;
    // The last two units are a surrogate pair given one by one, so the text has five units
    // whatever the width of wchar_t. With a 32-bit wchar_t they stay two units and do not merge
    // into one character.
    info.pairedTime = std::wstring {L'2', L'0', 0x5E74, 0xD83D, 0xDE00};
    info.timeCycle = L"AB";
    // From here the numbers differ from field to field (1 to 6, then 8), so two of these fields
    // swapped by a conversion would fail the comparison.
    info.isConnected = 1;
    info.apkVersionNotMatch = 2;
    info.pairedIsAuthorized = 3;
    info.isFileSystemSupported = 4;
    info.multiDeviceSyncSwitch = 5;
    info.isPhoneMirrorSupported = 6;
    info.pairedDeviceIsReconnect = 8;
    info.pairedDeviceReconnectPermit = "permit";
    return info;
}

// Uses EXPECT throughout, so one run reports each field that differs instead of stopping at the
// first.
inline void ExpectSameRecord(const PairedDeviceInfo& a, const PairedDeviceInfo& b)
{
    EXPECT_EQ(a.devType, b.devType);
    EXPECT_EQ(a.deviceTypes, b.deviceTypes);
    EXPECT_EQ(a.summary, b.summary);
    EXPECT_EQ(a.deviceId, b.deviceId);
    EXPECT_EQ(a.devName, b.devName);
    EXPECT_EQ(a.userName, b.userName);
    EXPECT_EQ(a.nickName, b.nickName);
    EXPECT_EQ(a.macAddr, b.macAddr);
    EXPECT_EQ(a.macAddrInt, b.macAddrInt);
    EXPECT_EQ(a.isPaired, b.isPaired);
    EXPECT_EQ(a.shareType, b.shareType);
    EXPECT_EQ(a.isReverseChannel, b.isReverseChannel);
    EXPECT_EQ(a.isWifi5GAbility, b.isWifi5GAbility);
    EXPECT_EQ(a.isAuthor, b.isAuthor);
    EXPECT_EQ(a.modelName, b.modelName);
    EXPECT_EQ(a.peerUuid, b.peerUuid);
    EXPECT_EQ(a.accountInfo, b.accountInfo);
    EXPECT_EQ(a.isTrusted, b.isTrusted);
    EXPECT_EQ(a.connectType, b.connectType);
    EXPECT_EQ(a.deviceType, b.deviceType);
    EXPECT_EQ(a.connectionMedia, b.connectionMedia);
    EXPECT_EQ(a.trustType, b.trustType);
    EXPECT_EQ(a.peerDeviceVersion, b.peerDeviceVersion);
    EXPECT_EQ(a.peerDeviceKeloVersion, b.peerDeviceKeloVersion);
    EXPECT_EQ(a.isSupportCordane, b.isSupportCordane);
    EXPECT_EQ(a.phonePublicKey, b.phonePublicKey);
    EXPECT_EQ(a.isSupportVesmor, b.isSupportVesmor);
    EXPECT_EQ(a.reserve, b.reserve);
    // The wide texts are compared inside EXPECT_TRUE, so a failure names the expression but does
    // not print the two texts.
    EXPECT_TRUE(a.pairedTime == b.pairedTime);
    EXPECT_TRUE(a.timeCycle == b.timeCycle);
    EXPECT_EQ(a.isConnected, b.isConnected);
    EXPECT_EQ(a.apkVersionNotMatch, b.apkVersionNotMatch);
    EXPECT_EQ(a.pairedIsAuthorized, b.pairedIsAuthorized);
    EXPECT_EQ(a.isFileSystemSupported, b.isFileSystemSupported);
    EXPECT_EQ(a.multiDeviceSyncSwitch, b.multiDeviceSyncSwitch);
    EXPECT_EQ(a.isPhoneMirrorSupported, b.isPhoneMirrorSupported);
    EXPECT_EQ(a.pairedDeviceIsReconnect, b.pairedDeviceIsReconnect);
    EXPECT_EQ(a.pairedDeviceReconnectPermit, b.pairedDeviceReconnectPermit);
}
