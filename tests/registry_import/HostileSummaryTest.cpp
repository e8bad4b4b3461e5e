// A casting device's "Summary" names the sub-key to delete. Whatever it holds, it only ever
// names a key directly below the casting-device key: a name that is empty, holds a backslash
// or a NUL, or is over 255 units is refused, logged, and leaves the hive as it was. "/" and
// ".." are ordinary characters of a key name: such a name reaches its own sub-key and no other.
#include "CastingDeviceKeys.h"
#include "RegistryImportFixture.h"

namespace {

class HostileSummaryTest : public RegistryImportFixture {
protected:
    void SetUp() override
    {
        RegistryImportFixture::SetUp();
        Text(PairPhone(), L"Summary", L"phone");
        Text(TenvoDevice(L"cast-01"), L"Summary", L"cast-01");
        Key(TenvoDevice(L"cast-01") + L"\\Inner");
        Key(TenvoDevice(L"a") + L"\\b");
        Key(Brisel() + L"\\Other");
    }
};

const std::string kRefused = "[DMData] DeleteTenvoDevice key name refused, not one sub-key name.";

TEST_F(HostileSummaryTest, NamesThatAreNotOneSubKeyReachNoKey)
{
    const std::string cases[] = {
        "",
        "\\",
        "\\\\",
        "..\\PairPhone2",
        "..\\..",
        "..\\..\\..\\..\\..",
        "a\\b",
        "\\cast-01\\Inner",
        "cast-01\\",
        "../..\\PairPhone2",
        std::string("cast-01\0..\\PairPhone2", 22),
        std::string("\0", 1),
        std::string(256, 'k'),
    };
    for (const auto& summary : cases) {
        SCOPED_TRACE(testing::PrintToString(summary));
        const std::string before = HiveBytes();
        logs.Clear();
        EXPECT_TRUE(DM::DeleteTenvoDevice(summary));
        EXPECT_EQ(HiveBytes(), before);
        const auto lines = logs.Lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].message, "Delete register");
        EXPECT_EQ(lines[1].message, kRefused);
        EXPECT_EQ(lines[1].level, 6);
        EXPECT_EQ(lines[1].tag, "DM_REG");
    }
    EXPECT_TRUE(Exists(PairPhone()));
    EXPECT_TRUE(Exists(TenvoDevice(L"cast-01") + L"\\Inner"));
    EXPECT_TRUE(Exists(TenvoDevice(L"a") + L"\\b"));
    EXPECT_TRUE(Exists(Brisel() + L"\\Other"));
}

TEST_F(HostileSummaryTest, ReadingRefusesTheSameNames)
{
    for (const std::string name : {"", "cast-01\\Inner", "..\\PairPhone2", "\\cast-01"}) {
        SCOPED_TRACE(name);
        PairedDeviceInfo info;
        info.summary = "untouched";
        logs.Clear();
        EXPECT_FALSE(DM::ReadTenvoDevice(name, info));
        EXPECT_EQ(info.summary, "untouched");
        EXPECT_EQ(logs.Messages(),
                  std::vector<std::string> {"[DMData] ReadTenvoDevice key name refused, not one sub-key name."});
    }
}

// A device whose own summary points elsewhere is read, but deleting by that summary removes
// nothing; the device's sub-key stays for a later start-up to look at.
TEST_F(HostileSummaryTest, ImportLeavesADeviceWithAHostileSummary)
{
    Text(TenvoDevice(L"evil"), L"Summary", L"..\\PairPhone2");
    Text(TenvoDevice(L"empty"), L"Summary", L"\\");
    Text(TenvoDevice(L"cast.02"), L"Summary", L"cast.02");
    std::vector<PairedDeviceInfo> devices;
    ASSERT_TRUE(DM::GetTenvoDevice(devices));
    ASSERT_EQ(devices.size(), 5u);
    for (const auto& device : devices) {
        if (!device.summary.empty()) {
            DM::DeleteTenvoDevice(device.summary);
        }
    }
    EXPECT_TRUE(Exists(PairPhone()));
    EXPECT_TRUE(Exists(TenvoDevice(L"evil")));
    EXPECT_TRUE(Exists(TenvoDevice(L"empty")));
    EXPECT_TRUE(Exists(TenvoDevice(L"a") + L"\\b"));
    EXPECT_FALSE(Exists(TenvoDevice(L"cast-01")));
    EXPECT_FALSE(Exists(TenvoDevice(L"cast.02")));
}

// Names with ".." and "/" were once refused, so their sub-keys were never deleted and stayed
// in the registry for good. They are plain names: each is read and deleted like any other, and
// deleting one touches no other key.
TEST_F(HostileSummaryTest, NamesWithDotsAndSlashesAreReadAndDeleted)
{
    const std::wstring names[] = {L"Kitchen..TV", L"Phone/Pro", L"..", L"/", L"../PairPhone2", L"a/../b", L"cast-01.."};
    for (const auto& name : names) {
        Text(TenvoDevice(name), L"Summary", name);
        Text(TenvoDevice(name), L"DevName", L"name of " + name);
    }
    for (const auto& name : names) {
        SCOPED_TRACE(WideToUtf8(name));
        PairedDeviceInfo info;
        ASSERT_TRUE(DM::ReadTenvoDevice(WideToUtf8(name), info));
        EXPECT_EQ(info.summary, WideToUtf8(name));
        EXPECT_EQ(info.devName, WideToUtf8(L"name of " + name));
    }

    std::vector<PairedDeviceInfo> devices;
    ASSERT_TRUE(DM::GetTenvoDevice(devices));
    ASSERT_EQ(devices.size(), std::size(names) + 2);  // with cast-01 and a of the set-up
    for (const auto& device : devices) {
        if (!device.summary.empty()) {
            logs.Clear();
            EXPECT_TRUE(DM::DeleteTenvoDevice(device.summary));
            EXPECT_EQ(logs.Messages(), (std::vector<std::string> {"Delete register", "Key exists, deleteKey result 1"}))
                << device.summary;
        }
    }
    for (const auto& name : names) {
        EXPECT_FALSE(Exists(TenvoDevice(name))) << WideToUtf8(name);
    }
    EXPECT_TRUE(Exists(PairPhone()));
    EXPECT_TRUE(Exists(TenvoDevice(L"a") + L"\\b"));
    EXPECT_TRUE(Exists(Brisel() + L"\\Other"));
}

// A name that is no sub-key's reaches nothing, whatever dots and slashes it holds.
TEST_F(HostileSummaryTest, NamesWithDotsAndSlashesTouchOnlyTheirOwnSubKey)
{
    for (const std::string summary : {"..", "/", "a/b", "../PairPhone2", "cast-01..", "../../.."}) {
        SCOPED_TRACE(summary);
        const std::string before = HiveBytes();
        logs.Clear();
        EXPECT_TRUE(DM::DeleteTenvoDevice(summary));
        EXPECT_EQ(HiveBytes(), before);
        EXPECT_EQ(logs.Messages(), std::vector<std::string> {"Delete register"});
    }
    EXPECT_TRUE(Exists(PairPhone()));
    EXPECT_TRUE(Exists(TenvoDevice(L"cast-01") + L"\\Inner"));
}

TEST_F(HostileSummaryTest, KeyNameRule)
{
    EXPECT_TRUE(DM::IsCastingDeviceKeyName(L"cast-01"));
    EXPECT_TRUE(DM::IsCastingDeviceKeyName(L"cast.01"));
    EXPECT_TRUE(DM::IsCastingDeviceKeyName(L"."));
    EXPECT_TRUE(DM::IsCastingDeviceKeyName(L"Ger\u00e4t \u4e2d"));
    EXPECT_TRUE(DM::IsCastingDeviceKeyName(std::wstring(255, L'k')));
    EXPECT_TRUE(DM::IsCastingDeviceKeyName(L".."));
    EXPECT_TRUE(DM::IsCastingDeviceKeyName(L"Kitchen..TV"));
    EXPECT_TRUE(DM::IsCastingDeviceKeyName(L"Phone/Pro"));
    EXPECT_TRUE(DM::IsCastingDeviceKeyName(L"/"));
    EXPECT_FALSE(DM::IsCastingDeviceKeyName(L""));
    EXPECT_FALSE(DM::IsCastingDeviceKeyName(L"a\\b"));
    EXPECT_FALSE(DM::IsCastingDeviceKeyName(std::wstring(L"a\0b", 3)));
    EXPECT_FALSE(DM::IsCastingDeviceKeyName(std::wstring(256, L'k')));
}

}  // namespace
