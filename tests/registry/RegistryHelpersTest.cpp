/*
 * Checks the registry helpers against keys written through RegistryWriter: whether a key exists,
 * how a number among the user's settings is read, and which texts count as one key name.
 * HKEY_CURRENT_USER and the own SID's branch of HKEY_USERS show the same keys, so a key created
 * through one is found through the other. The number read needs its sub-key below
 * HKEY_CURRENT_USER and leaves the caller's variable alone when it fails.
 */
#include "BasicCommonUtils.h"
#include "RegistryHelpers.h"
#include "UtmpFixture.h"
#include "qvfileutil/RegistryWriter.h"

namespace {

using Zel::RegistryWriter;

// The leading backslash lets the path be appended straight to a SID or a folder; the helpers also
// accept it directly below HKEY_CURRENT_USER.
const std::wstring kBrisel = L"\\SOFTWARE\\Orvane\\Quorix\\Brisel";

class RegistryHelpersTest : public UtmpFixture {
protected:
    // Where the user's own settings are read when the base utilities name a user folder.
    static std::wstring UserFolderKey()
    {
        std::wstring folder = BasicCommonUtils::GetCurrUserDefinePath(L"", L"");
        // kBrisel brings its own backslash, so trailing ones are dropped to avoid a double
        // separator. An empty folder skips the loop, and the result is kBrisel alone.
        while (!folder.empty() && folder.back() == L'\\') {
            folder.pop_back();
        }
        return folder + kBrisel;
    }
};

TEST_F(RegistryHelpersTest, ExistenceBelowUsersAndCurrentUser)
{
    ASSERT_TRUE(RegistryWriter::CreateKey(HKEY_USERS, L"S-1-22-1-4242" + kBrisel + L"\\Tenvo\\Dev1"));
    // Created as Dev1 and found as dev1: the lookup ignores case.
    EXPECT_TRUE(DM::IsExistsRegKeyOnUsers(L"S-1-22-1-4242" + kBrisel + L"\\Tenvo\\dev1"));
    EXPECT_FALSE(DM::IsExistsRegKeyOnUsers(L"S-1-22-1-4242" + kBrisel + L"\\PairPhone2"));
    // The key made above lies below another SID, so it must not show up for the current user.
    EXPECT_FALSE(DM::IsExistsRegKey(kBrisel));

    ASSERT_TRUE(RegistryWriter::CreateKey(HKEY_CURRENT_USER, kBrisel));
    EXPECT_TRUE(DM::IsExistsRegKey(kBrisel));
    EXPECT_TRUE(DM::IsExistsRegKeyOnUsers(OwnSid() + kBrisel));
}

TEST_F(RegistryHelpersTest, ReadUserDwordValueRefusalsLeaveTheValue)
{
    // The value exists where the read would go, but not below HKEY_CURRENT_USER.
    ASSERT_TRUE(RegistryWriter::SetNumber(HKEY_USERS, UserFolderKey(), L"PCIsAuthorState", 14));
    struct Case {
        const char* name;
        std::wstring subKey;
        std::wstring valueName;
    };
    const Case cases[] = {
        {"empty sub-key", L"", L"PCIsAuthorState"},
        {"empty value name", kBrisel, L""},
        {"sub-key missing below HKEY_CURRENT_USER", kBrisel, L"PCIsAuthorState"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD value = 0;
        EXPECT_FALSE(DM::ReadUserDwordValue(c.subKey, c.valueName, value));
        EXPECT_EQ(value, 0ul);
    }
    // With the sub-key present below HKEY_CURRENT_USER but no such value at the read's place.
    ASSERT_TRUE(RegistryWriter::CreateKey(HKEY_CURRENT_USER, kBrisel));
    // Starting from 7 shows that a failed read does not write a zero either, which the cases
    // above, starting from 0, could not tell.
    DWORD value = 7;
    EXPECT_FALSE(DM::ReadUserDwordValue(kBrisel, L"Missing", value));
    EXPECT_EQ(value, 7ul);
}

TEST_F(RegistryHelpersTest, ReadUserDwordValueReadsTheCurrentUsersSettings)
{
    // The base utilities name no folder for an empty user, so the read goes below
    // HKEY_CURRENT_USER.
    ASSERT_TRUE(BasicCommonUtils::GetCurrUserDefinePath(L"", L"").empty());
    ASSERT_TRUE(RegistryWriter::SetNumber(HKEY_CURRENT_USER, kBrisel, L"PCIsAuthorState", 0xC));
    DWORD value = 0;
    EXPECT_TRUE(DM::ReadUserDwordValue(kBrisel, L"pcisauthorstate", value));
    EXPECT_EQ(value, 0xCul);
    // Cleared so that the second read cannot pass on the number left by the first.
    value = 0;
    EXPECT_TRUE(DM::ReadUserDwordValue(L"SOFTWARE\\Orvane\\Quorix\\Brisel", L"PCIsAuthorState", value));
    EXPECT_EQ(value, 0xCul);
}

TEST_F(RegistryHelpersTest, SingleKeyNames)
{
    EXPECT_TRUE(DM::IsSingleKeyName(L"Device One"));
    // Only the backslash separates keys, so dots and slashes are ordinary characters of a name.
    EXPECT_TRUE(DM::IsSingleKeyName(L".."));
    EXPECT_TRUE(DM::IsSingleKeyName(L"a/b"));
    // 255 units is the longest name accepted; 256 is refused below.
    EXPECT_TRUE(DM::IsSingleKeyName(std::wstring(255, L'k')));
    EXPECT_FALSE(DM::IsSingleKeyName(L""));
    EXPECT_FALSE(DM::IsSingleKeyName(L"\\"));
    EXPECT_FALSE(DM::IsSingleKeyName(L"a\\b"));
    EXPECT_FALSE(DM::IsSingleKeyName(L"..\\PairPhone2"));
    // The explicit length keeps the NUL inside the text. Without it the string would end after
    // "a", which is a valid name.
    EXPECT_FALSE(DM::IsSingleKeyName(std::wstring(L"a\0b", 3)));
    EXPECT_FALSE(DM::IsSingleKeyName(std::wstring(256, L'k')));
}

}  // namespace
