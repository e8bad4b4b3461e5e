/*
 * Pins the in-memory record: the underlying type of its enums, the values a fresh record starts
 * with, and that copying, moving and vector growth lose nothing. The default checks compare with
 * literal numbers. The copy checks start from FilledRecord, whose values are away from those
 * defaults, and pass both records to ExpectSameRecord, so a field that a constructor skipped would
 * show up as a difference.
 */
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

#include "PairedDeviceInfo.h"
#include "RecordSamples.h"

namespace {

// A fixed int32_t underlying type makes each int32_t value valid for the enum, so the casts of -1
// below and of the smallest int in FilledRecord are well defined even where no enumerator has that
// number.
static_assert(std::is_same<std::underlying_type_t<DeviceType>, int32_t>::value, "");
static_assert(std::is_same<std::underlying_type_t<ConnectType>, int32_t>::value, "");
static_assert(std::is_same<std::underlying_type_t<ConnectionMedia>, int32_t>::value, "");
static_assert(!std::is_polymorphic<PairedDeviceInfo>::value, "a plain value type");

TEST(PairedDeviceInfo, NewRecordHoldsTheDefaults)
{
    const PairedDeviceInfo info;
    EXPECT_EQ(info.devType, 0);
    EXPECT_EQ(info.deviceTypes, static_cast<DeviceType>(-1));
    EXPECT_TRUE(info.summary.empty() && info.deviceId.empty() && info.devName.empty());
    EXPECT_TRUE(info.userName.empty() && info.nickName.empty() && info.macAddr.empty());
    EXPECT_EQ(info.macAddrInt, 0);
    EXPECT_FALSE(info.isPaired);
    EXPECT_EQ(info.shareType, 1);
    // This flag and the next start as true, so a registry read has to clear them itself when their
    // values are missing; ReadTenvoDeviceFlags does so.
    EXPECT_TRUE(info.isReverseChannel);
    EXPECT_TRUE(info.isWifi5GAbility);
    EXPECT_FALSE(info.isAuthor);
    EXPECT_FALSE(info.isTrusted);
    EXPECT_EQ(info.accountInfo, 0);
    EXPECT_EQ(info.connectType, static_cast<ConnectType>(2));
    EXPECT_EQ(info.deviceType, static_cast<DeviceType>(-1));
    EXPECT_EQ(info.connectionMedia, static_cast<ConnectionMedia>(-1));
    EXPECT_EQ(info.trustType, 0U);
    EXPECT_FALSE(info.isSupportCordane);
    EXPECT_EQ(info.isSupportVesmor, 0);
    EXPECT_TRUE(info.pairedTime.empty() && info.timeCycle.empty());
    EXPECT_EQ(info.isConnected, 0);
    EXPECT_EQ(info.pairedDeviceIsReconnect, 0);
    EXPECT_TRUE(info.pairedDeviceReconnectPermit.empty());
}

TEST(PairedDeviceInfo, ConnectInfoDefaultsMatchTheRecord)
{
    const PairedConnectInfo connect;
    EXPECT_EQ(connect.connectType, static_cast<ConnectType>(2));
    EXPECT_EQ(connect.deviceType, static_cast<DeviceType>(-1));
}

TEST(PairedDeviceInfo, CopyAndMoveKeepEveryField)
{
    const PairedDeviceInfo original = FilledRecord();
    const PairedDeviceInfo copy(original);
    ExpectSameRecord(copy, original);

    // A second filled record is moved from, because the move may empty its strings and original
    // must stay whole for the comparison.
    PairedDeviceInfo source = FilledRecord();
    const PairedDeviceInfo moved(std::move(source));
    ExpectSameRecord(moved, original);

    // Growing a vector moves its records; each stays whole.
    std::vector<PairedDeviceInfo> devices;
    // With a capacity that doubles from 1, the 2nd, 3rd, 5th and 9th push each move the records
    // already held.
    for (int i = 0; i < 9; ++i) {
        devices.push_back(original);
    }
    for (const auto& device : devices) {
        ExpectSameRecord(device, original);
    }
}

}  // namespace
