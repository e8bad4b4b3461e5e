// The casting devices' sub-keys: every value of their table into a record, the presets of
// missing values, the listing order, the deletion, and the start-up import that reads them
// all and deletes each one that has a summary.
#include "CastingDeviceKeys.h"
#include "PairPhoneKey.h"
#include "RegistryImportFixture.h"

namespace {

// The paths from TenvoDevice are relative to HKEY_USERS, as the direct RegistryWriter calls below
// show.
class CastingDeviceKeysTest : public RegistryImportFixture {};

TEST_F(CastingDeviceKeysTest, EveryValueFillsItsField)
{
    const std::wstring key = TenvoDevice(L"cast-01");
    Text(key, L"Summary", L"cast-01");
    Text(key, L"DevName", L"Living room");
    Text(key, L"UserName", L"user");
    Text(key, L"NickName", L"nick");
    // The bytes are stored lowest first. The first six, read backwards, give the text
    // AA:BB:CC:DD:EE:FF and the number 0x0000AABBCCDDEEFF; the last two do not appear in the text.
    Mac(key, {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x00, 0x00});
    Number(key, L"DevType", 6);
    Number(key, L"ShareType", 2);
    Number(key, L"ReverseChannel", 1);
    // A 3 counts as true here, as a 5 does for ReverseChannel, whereas IsPaired is true for 1 but
    // not for 2.
    Number(key, L"Wifi5GAbility", 3);
    Number(key, L"IsPaired", 1);
    // The author state lives outside the device's key, so it is written by its own helper and not
    // with Number on key.
    AuthorState(0xF);
    Text(key, L"ModelName", L"model");
    Number(key, L"IsSupportVesmor", 2);
    Text(key, L"PairDeviceUUID", L"uuid");
    Number(key, L"PairDeviceAccountInfo", 5);
    Number(key, L"PairedDeviceIsTrusted", 1);
    Number(key, L"PairedDeviceTrusteType", 4);
    Text(key, L"DevVersion", L"2.1.0");
    // Not read from a casting device's key.
    Number(key, L"PairedDeviceConnectType", 1);
    Number(key, L"PairedDeviceDeviceType", 3);

    PairedDeviceInfo info;
    ASSERT_TRUE(DM::ReadTenvoDevice("cast-01", info));
    EXPECT_EQ(info.summary, "cast-01");
    EXPECT_EQ(info.devName, "Living room");
    EXPECT_EQ(info.userName, "user");
    EXPECT_EQ(info.nickName, "nick");
    EXPECT_EQ(info.macAddr, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(info.macAddrInt, 0x0000AABBCCDDEEFFLL);
    EXPECT_EQ(info.devType, 6);
    EXPECT_EQ(info.shareType, 2);
    EXPECT_TRUE(info.isReverseChannel);
    EXPECT_TRUE(info.isWifi5GAbility);
    EXPECT_TRUE(info.isPaired);
    EXPECT_TRUE(info.isAuthor);
    EXPECT_EQ(info.modelName, "model");
    EXPECT_EQ(info.isSupportVesmor, 2);
    EXPECT_EQ(info.peerUuid, "uuid");
    EXPECT_EQ(info.accountInfo, 5);
    EXPECT_TRUE(info.isTrusted);
    EXPECT_EQ(info.trustType, 4u);
    EXPECT_EQ(info.peerDeviceVersion, "2.1.0");
    // 2 and -1 are the record's defaults; the 1 and 3 written above would appear here if they were
    // read.
    EXPECT_EQ(info.connectType, 2);
    EXPECT_EQ(info.deviceType, -1);
    EXPECT_EQ(info.deviceId, "");
    EXPECT_TRUE(logs.Lines().empty());
}

TEST_F(CastingDeviceKeysTest, SubKeyWithoutValuesGivesThePresetsAndTheRecordDefaults)
{
    Key(TenvoDevice(L"bare"));
    std::vector<PairedDeviceInfo> devices;
    ASSERT_TRUE(DM::GetTenvoDevice(devices));
    ASSERT_EQ(devices.size(), 1u);
    const PairedDeviceInfo& info = devices[0];
    // A missing address is read as zero and still formatted, so the text is six zero pairs. An
    // address that cannot be deciphered gives an empty text instead.
    EXPECT_EQ(info.macAddr, "00:00:00:00:00:00");
    EXPECT_EQ(info.macAddrInt, 0);
    for (const std::string* text : {&info.summary, &info.devName, &info.userName, &info.nickName, &info.modelName,
                                    &info.peerUuid, &info.peerDeviceVersion, &info.deviceId}) {
        EXPECT_EQ(*text, "");
    }
    EXPECT_EQ(info.devType, 0);
    // A missing ShareType keeps the record's own default of 1, while the two flags that follow are
    // set to false against their default of true.
    EXPECT_EQ(info.shareType, 1);
    EXPECT_FALSE(info.isReverseChannel);
    EXPECT_FALSE(info.isWifi5GAbility);
    EXPECT_FALSE(info.isPaired);
    EXPECT_FALSE(info.isTrusted);
    EXPECT_FALSE(info.isAuthor);
    EXPECT_EQ(info.isSupportVesmor, 0);
    EXPECT_EQ(info.accountInfo, 0);
    EXPECT_EQ(info.trustType, 0u);
    EXPECT_EQ(info.connectType, 2);
    EXPECT_EQ(info.deviceType, -1);
    EXPECT_EQ(info.connectionMedia, -1);
}

TEST_F(CastingDeviceKeysTest, FlagRules)
{
    struct Case {
        const char* name;
        // Written to the device's own key; authorState goes to its separate place.
        std::vector<std::pair<std::wstring, uint32_t>> values;
        uint32_t authorState;
        bool isPaired;
        bool isReverseChannel;
        bool isWifi5GAbility;
        bool isAuthor;
    };
    // The author states that count, 0xE, 0xF and 0x1E, have bit 0x8 set, and further bits such as
    // 0x1 or 0x10 do no harm. 0x6 lacks that bit and gives false.
    const Case cases[] = {
        {"reverse channel 5", {{L"ReverseChannel", 5}}, 0, false, true, false, false},
        {"paired 1", {{L"IsPaired", 1}}, 0, true, false, false, false},
        {"paired 2", {{L"IsPaired", 2}}, 0, false, false, false, false},
        {"no paired after 5 GHz", {{L"Wifi5GAbility", 1}}, 0, false, false, true, false},
        {"author 0xE", {}, 0xE, false, false, false, true},
        {"author 0xF", {}, 0xF, false, false, false, true},
        {"author 0x1E", {}, 0x1E, false, false, false, true},
        {"author 0x6", {}, 0x6, false, false, false, false},
        {"author of the device key itself is not read", {{L"PCIsAuthorState", 0xE}}, 0, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring key = TenvoDevice(L"flags");
        // The cases share one key, so the values of the case before are removed first. Otherwise
        // the 5 in ReverseChannel would still give true in the next case.
        Zel::RegistryWriter::DeleteKey(HKEY_USERS, key);
        Key(key);
        for (const auto& value : c.values) {
            Number(key, value.first, value.second);
        }
        // Deleting the device's key does not reset this state, so each case writes it, zero
        // included.
        AuthorState(c.authorState);
        // A fresh record has both channel flags true, so each false expected below proves that the
        // read wrote the flag.
        PairedDeviceInfo info;
        DM::ReadTenvoDeviceFlags(key, info);
        EXPECT_EQ(info.isPaired, c.isPaired);
        EXPECT_EQ(info.isReverseChannel, c.isReverseChannel);
        EXPECT_EQ(info.isWifi5GAbility, c.isWifi5GAbility);
        EXPECT_EQ(info.isAuthor, c.isAuthor);
        // The flag read leaves these two at the record's defaults when the key has no DevType or
        // ShareType.
        EXPECT_EQ(info.devType, 0);
        EXPECT_EQ(info.shareType, 1);
    }
}

TEST_F(CastingDeviceKeysTest, MissingValuesKeepWhatTheTableSays)
{
    const std::wstring key = TenvoDevice(L"partial");
    Text(key, L"PairDeviceUUID", L"uuid");
    const mac_blob::Bytes undecipherable(300, 0x11);
    ASSERT_TRUE(
        Zel::RegistryWriter::SetBinary(HKEY_USERS, key, L"MacAddr", undecipherable.data(), undecipherable.size()));
    // The fields are filled beforehand to tell a value that is kept from one that is preset. A
    // missing DevVersion overwrites "old" with an empty text, missing DevType and ShareType leave
    // 8 and 4, and deviceId is not read from the key at all.
    PairedDeviceInfo info;
    info.devType = 8;
    info.shareType = 4;
    info.peerDeviceVersion = "old";
    info.deviceId = "id";
    ASSERT_TRUE(DM::ReadTenvoDevice("partial", info));
    EXPECT_EQ(info.peerUuid, "uuid");
    EXPECT_EQ(info.peerDeviceVersion, "");
    EXPECT_EQ(info.devType, 8);
    EXPECT_EQ(info.shareType, 4);
    EXPECT_EQ(info.macAddr, "");
    EXPECT_EQ(info.deviceId, "id");
}

TEST_F(CastingDeviceKeysTest, RecordsFollowTheListingAfterWhatTheVectorHeld)
{
    Text(TenvoDevice(L"beta"), L"Summary", L"beta");
    Text(TenvoDevice(L"Alpha"), L"Summary", L"Alpha");
    // One record is already in the vector, to show that the read appends and does not clear.
    std::vector<PairedDeviceInfo> devices(1);
    devices[0].summary = "earlier";
    ASSERT_TRUE(DM::GetTenvoDevice(devices));
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].summary, "earlier");
    // Alpha comes first although it was created second: the listing is sorted by name, not by
    // creation.
    EXPECT_EQ(devices[1].summary, "Alpha");
    EXPECT_EQ(devices[2].summary, "beta");
    EXPECT_EQ(logs.Messages(), (std::vector<std::string> {"[DMData] GetTenvoDevice keynames = Alpha",
                                                          "[DMData] GetTenvoDevice keynames = beta"}));
    EXPECT_EQ(logs.Lines()[0].level, 5);
}

TEST_F(CastingDeviceKeysTest, NoCastingDeviceKeyGivesNothing)
{
    std::vector<PairedDeviceInfo> devices(2);
    // Having no casting devices counts as success and leaves the vector's size alone, unlike the
    // read of a single missing device below, which returns false.
    EXPECT_TRUE(DM::GetTenvoDevice(devices));
    EXPECT_EQ(devices.size(), 2u);
    PairedDeviceInfo info;
    info.summary = "untouched";
    EXPECT_FALSE(DM::ReadTenvoDevice("missing", info));
    EXPECT_EQ(info.summary, "untouched");
    EXPECT_TRUE(logs.Lines().empty());
}

TEST_F(CastingDeviceKeysTest, DeleteLogsItsOutcome)
{
    Text(TenvoDevice(L"cast-01"), L"Summary", L"cast-01");
    // A nested key, so the deletion has to remove a whole tree and not just a key with values.
    Key(TenvoDevice(L"cast-01") + L"\\Inner");
    Key(TenvoDevice(L"cast-02"));
    // The name differs in case from the key and still reaches it, while the neighbour cast-02
    // stays.
    EXPECT_TRUE(DM::DeleteTenvoDevice("CAST-01"));
    EXPECT_FALSE(Exists(TenvoDevice(L"cast-01")));
    EXPECT_TRUE(Exists(TenvoDevice(L"cast-02")));
    const auto lines = logs.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "Delete register");
    EXPECT_EQ(lines[1].message, "Key exists, deleteKey result 1");
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, 5);
        EXPECT_EQ(line.tag, "DM_REG");
    }

    logs.Clear();
    // Deleting a key that is already gone also returns true, so the result does not say whether
    // something was removed; the absence of the second log line does.
    EXPECT_TRUE(DM::DeleteTenvoDevice("cast-01"));
    EXPECT_EQ(logs.Messages(), std::vector<std::string> {"Delete register"});
}

// What the start-up refresh does with these keys: delete the paired phone unread, read every
// casting device, and delete each one by its summary.
TEST_F(CastingDeviceKeysTest, StartUpImportDeletesEveryDeviceWithASummary)
{
    Text(PairPhone(), L"Summary", L"phone");
    Text(TenvoDevice(L"cast-01"), L"Summary", L"cast-01");
    Mac(TenvoDevice(L"cast-01"), {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    Text(TenvoDevice(L"cast-02"), L"Summary", L"cast-02");
    Text(TenvoDevice(L"no-summary"), L"DevName", L"nameless");

    EXPECT_TRUE(DM::DeletePairPhoneKey());
    std::vector<PairedDeviceInfo> devices;
    ASSERT_TRUE(DM::GetTenvoDevice(devices));
    ASSERT_EQ(devices.size(), 3u);
    // Bytes 01 to 06 read backwards; 07 and 08 are left out of the text.
    EXPECT_EQ(devices[0].macAddr, "06:05:04:03:02:01");
    // The devices are read into the vector before the first deletion, so removing keys cannot
    // disturb the listing.
    for (const auto& device : devices) {
        // The summary is the name passed on for the deletion, since the read does not fill
        // deviceId. A device without one is skipped, and its key no-summary is still there at the
        // end.
        if (!device.summary.empty()) {
            EXPECT_TRUE(DM::DeleteTenvoDevice(device.summary));
        }
    }
    EXPECT_FALSE(Exists(PairPhone()));
    EXPECT_FALSE(Exists(TenvoDevice(L"cast-01")));
    EXPECT_FALSE(Exists(TenvoDevice(L"cast-02")));
    EXPECT_TRUE(Exists(TenvoDevice(L"no-summary")));
}

}  // namespace
