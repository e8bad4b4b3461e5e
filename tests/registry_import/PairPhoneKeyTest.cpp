// The paired phone's key: every value of its table into the record, the presets of missing
// values, the user-wide authorisation state, and the deletion.
#include "PairPhoneKey.h"
#include "RegistryImportFixture.h"

namespace {

// Adds nothing to the base, so each test starts from the fixture's own hive, where the paired
// phone's key does not exist until the test writes it.
class PairPhoneKeyTest : public RegistryImportFixture {};

// Every value written here differs from what the next test expects of a key without values, so a
// field that the reader skips shows up as a failed comparison.
TEST_F(PairPhoneKeyTest, EveryValueFillsItsField)
{
    // Registry text is wide while the record holds UTF-8: U+00E9 becomes the two bytes C3 A9 and
    // U+4E2D the three bytes E4 B8 AD.
    Text(PairPhone(), L"Summary", L"phone-\u00e9\u4e2d");
    Text(PairPhone(), L"DevName", L"Dev Name");
    Text(PairPhone(), L"UserName", L"user");
    Text(PairPhone(), L"NickName", L"nick");
    // Nine bytes on purpose. The first eight form the number with the lowest byte first, giving
    // 0x7766554433221100, and the ninth, 0x88, must not show up anywhere.
    Mac(PairPhone(), {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    Number(PairPhone(), L"DevType", 4);
    Number(PairPhone(), L"ShareType", 3);
    Number(PairPhone(), L"IsSupportVesmor", 7);
    Number(PairPhone(), L"ReverseChannel", 5);
    Number(PairPhone(), L"Wifi5GAbility", 1);
    Number(PairPhone(), L"IsPaired", 1);
    AuthorState(0xE);
    Text(PairPhone(), L"ModelName", L"model");
    Text(PairPhone(), L"PairDeviceUUID", L"uuid-1");
    Number(PairPhone(), L"PairDeviceAccountInfo", 12);
    // A 2 counts as true for this value, unlike IsPaired, where NumberRules expects 2 to give
    // false.
    Number(PairPhone(), L"PairedDeviceIsTrusted", 2);
    Number(PairPhone(), L"PairedDeviceConnectType", 1);
    Number(PairPhone(), L"PairedDeviceDeviceType", 3);
    Number(PairPhone(), L"PairedDeviceTrusteType", 0xFFFFFFFFu);
    // Not read from this key: the version, and an authorisation state of the key itself.
    Text(PairPhone(), L"DevVersion", L"9.9");
    // This 0 contradicts the 0xE written by AuthorState, so isAuthor could not come out true if
    // the reader took the state from here.
    Number(PairPhone(), L"PCIsAuthorState", 0);

    PairedDeviceInfo info;
    ASSERT_TRUE(DM::GetPairDeviceParam(info));
    EXPECT_EQ(info.summary, "phone-\xc3\xa9\xe4\xb8\xad");
    EXPECT_EQ(info.devName, "Dev Name");
    EXPECT_EQ(info.userName, "user");
    EXPECT_EQ(info.nickName, "nick");
    EXPECT_EQ(static_cast<uint64_t>(info.macAddrInt), 0x7766554433221100ULL);
    // The text shows just the low six bytes of the number, highest first; 0x66 and 0x77 appear in
    // macAddrInt alone.
    EXPECT_EQ(info.macAddr, "55:44:33:22:11:00");
    EXPECT_EQ(info.devType, 4);
    EXPECT_EQ(info.shareType, 3);
    EXPECT_EQ(info.isSupportVesmor, 7);
    EXPECT_TRUE(info.isReverseChannel);
    EXPECT_TRUE(info.isWifi5GAbility);
    EXPECT_TRUE(info.isPaired);
    EXPECT_TRUE(info.isAuthor);
    EXPECT_EQ(info.modelName, "model");
    EXPECT_EQ(info.peerUuid, "uuid-1");
    EXPECT_EQ(info.accountInfo, 12);
    EXPECT_TRUE(info.isTrusted);
    EXPECT_EQ(info.connectType, 1);
    EXPECT_EQ(info.deviceType, 3);
    EXPECT_EQ(info.trustType, 0xFFFFFFFFu);
    EXPECT_EQ(info.peerDeviceVersion, "");
    EXPECT_EQ(info.deviceId, "");
    EXPECT_EQ(info.connectionMedia, -1);

    // A successful read logs two lines in a fixed order. The path comes before the check that the
    // key exists, which is why the failing read in NoKeyLeavesTheRecordAndDeletesNothing has its
    // error at index 1.
    const auto lines = logs.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "[DMData] GetPairDeviceParam currentUserDir = " + WideToUtf8(PairPhone()));
    EXPECT_EQ(lines[1].message, "[DMData] GetPairDeviceParam summary = phone-\xc3\xa9\xe4\xb8\xad");
    for (const auto& line : lines) {
        EXPECT_EQ(line.type, 3);
        EXPECT_EQ(line.level, 5);
        EXPECT_EQ(line.domain, 0xd009002u);
        EXPECT_EQ(line.tag, "DM_REG");
    }
}

// The existence of the key decides the return value, not its contents: an empty key is still a
// successful read.
TEST_F(PairPhoneKeyTest, KeyWithoutValuesGivesThePresets)
{
    Key(PairPhone());
    PairedDeviceInfo info;
    ASSERT_TRUE(DM::GetPairDeviceParam(info));
    // An absent MacAddr gives the zero address, whereas a value of the wrong length leaves both
    // fields as they were.
    EXPECT_EQ(info.macAddr, "00:00:00:00:00:00");
    EXPECT_EQ(info.macAddrInt, 0);
    for (const std::string* text : {&info.summary, &info.devName, &info.userName, &info.nickName, &info.modelName,
                                    &info.peerUuid, &info.peerDeviceVersion, &info.deviceId}) {
        EXPECT_EQ(*text, "");
    }
    // These two are the record's own initial values, since a missing DevType or ShareType leaves
    // its field alone.
    EXPECT_EQ(info.devType, 0);
    EXPECT_EQ(info.shareType, 1);
    EXPECT_EQ(info.isSupportVesmor, 0);
    EXPECT_EQ(info.accountInfo, 0);
    // Missing numbers give 0 or false, whatever the record's defaults are.
    EXPECT_EQ(info.connectType, 0);
    EXPECT_EQ(info.deviceType, 0);
    EXPECT_EQ(info.trustType, 0u);
    EXPECT_FALSE(info.isReverseChannel);
    EXPECT_FALSE(info.isWifi5GAbility);
    EXPECT_FALSE(info.isPaired);
    EXPECT_FALSE(info.isTrusted);
    EXPECT_FALSE(info.isAuthor);
    EXPECT_EQ(info.connectionMedia, -1);
    EXPECT_EQ(logs.Messages().back(), "[DMData] GetPairDeviceParam summary = ");
}

TEST_F(PairPhoneKeyTest, NumberRules)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::wstring, uint32_t>> values;
        uint32_t authorState;
        bool isPaired;
        bool isReverseChannel;
        bool isAuthor;
    };
    // IsPaired is true for exactly 1 among the tried values, while ReverseChannel accepts 5. The
    // author state needs the three bits of 0xE together: 0xF and 0x1E contain them, 0xC lacks bit
    // 1 and 0x6 lacks bit 3. The row with Wifi5GAbility checks that a missing IsPaired does not
    // take over the 1 read for another value.
    const Case cases[] = {
        {"paired 1", {{L"IsPaired", 1}}, 0, true, false, false},
        {"paired 2", {{L"IsPaired", 2}}, 0, false, false, false},
        {"no paired after 5 GHz", {{L"Wifi5GAbility", 1}}, 0, false, false, false},
        {"reverse channel 5", {{L"ReverseChannel", 5}}, 0, false, true, false},
        {"author 0xE", {}, 0xE, false, false, true},
        {"author 0xF", {}, 0xF, false, false, true},
        {"author 0x1E", {}, 0x1E, false, false, true},
        {"author 0xC", {}, 0xC, false, false, false},
        {"author 0x6", {}, 0x6, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one hive, so the values of the previous row have to go first. The key is
        // then created again because a row without values would otherwise fail the read.
        Zel::RegistryWriter::DeleteKey(HKEY_USERS, PairPhone());
        Key(PairPhone());
        for (const auto& value : c.values) {
            Number(PairPhone(), value.first, value.second);
        }
        // The state lives outside the deleted key, so it is written in each round, even as 0, to
        // replace that of the row before.
        AuthorState(c.authorState);
        PairedDeviceInfo info;
        ASSERT_TRUE(DM::GetPairDeviceParam(info));
        EXPECT_EQ(info.isPaired, c.isPaired);
        EXPECT_EQ(info.isReverseChannel, c.isReverseChannel);
        EXPECT_EQ(info.isAuthor, c.isAuthor);
    }
}

TEST_F(PairPhoneKeyTest, MissingTypesKeepTheFieldsAndABadMacKeepsTheMacFields)
{
    Key(PairPhone());
    // One byte short of the 272 that EncipherMacValue produces.
    const mac_blob::Bytes shortValue(271, 0x01);
    ASSERT_TRUE(
        Zel::RegistryWriter::SetBinary(HKEY_USERS, PairPhone(), L"MacAddr", shortValue.data(), shortValue.size()));
    Text(PairPhone(), L"ModelName", L"after the mac");
    PairedDeviceInfo info;
    // Values unlike the record's initial ones, so that a kept field can be told from one that was
    // reset.
    info.devType = 7;
    info.shareType = 9;
    info.macAddr = "kept";
    info.macAddrInt = 42;
    ASSERT_TRUE(DM::GetPairDeviceParam(info));
    EXPECT_EQ(info.devType, 7);
    EXPECT_EQ(info.shareType, 9);
    EXPECT_EQ(info.macAddr, "kept");
    EXPECT_EQ(info.macAddrInt, 42);
    // A refused MacAddr does not end the read: the other values still arrive and the call returns
    // true.
    EXPECT_EQ(info.modelName, "after the mac");
}

TEST_F(PairPhoneKeyTest, NoKeyLeavesTheRecordAndDeletesNothing)
{
    // A casting device beside it makes the parent key exist, so the phone's key itself is what is
    // missing.
    Key(Tenvo() + L"\\cast-01");
    PairedDeviceInfo info;
    info.summary = "untouched";
    info.shareType = 5;
    EXPECT_FALSE(DM::GetPairDeviceParam(info));
    EXPECT_EQ(info.summary, "untouched");
    EXPECT_EQ(info.shareType, 5);
    EXPECT_EQ(info.macAddr, "");
    const auto lines = logs.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].message, "[DMData] GetPairDeviceParam IsExistsRegKeyOnUsers failed.");
    EXPECT_EQ(lines[1].level, 3);

    const std::string before = HiveBytes();
    // The failed read above has logged two lines, which would hide whether the deletion logs
    // anything.
    logs.Clear();
    EXPECT_TRUE(DM::DeletePairPhoneKey());
    EXPECT_EQ(HiveBytes(), before);
    EXPECT_TRUE(logs.Lines().empty());
}

TEST_F(PairPhoneKeyTest, DeleteRemovesTheKeyWithItsValuesOnly)
{
    Text(PairPhone(), L"Summary", L"phone");
    // A child key must not stop the deletion.
    Key(PairPhone() + L"\\Nested");
    Key(TenvoDevice(L"cast-01"));
    Number(Brisel(), L"DisableCordanePhoneReconnect", 0);
    EXPECT_TRUE(DM::DeletePairPhoneKey());
    EXPECT_FALSE(Exists(PairPhone()));
    EXPECT_TRUE(Exists(TenvoDevice(L"cast-01")));
    // Starts at 7 so that a read which leaves the variable alone cannot pass for the stored 0.
    int kept = 7;
    EXPECT_TRUE(Zel::Registry::GetValue(HKEY_USERS, Brisel(), L"DisableCordanePhoneReconnect", kept));
    EXPECT_EQ(kept, 0);
    EXPECT_TRUE(logs.Lines().empty());
    // Deleting again succeeds too, as an absent key counts as deleted.
    EXPECT_TRUE(DM::DeletePairPhoneKey());
}

}  // namespace
