/*
 * Checks what the service's start-up does to data left by an earlier run: present devices are
 * rewritten as not connected, and registry keys of paired devices are deleted. The tests fill the
 * store and the registry, call Init(), then read the result through a DevicePersistence of their
 * own, not through the service's handlers. Seeding has to come before Init(), and the comparisons
 * rely on the refresh being done when Init() returns.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "LogCapture.h"
#include "ServiceFixture.h"
#include "qvfileutil/Registry.h"
#include "qvfileutil/RegistryWriter.h"

namespace {

class StartupRefreshTest : public ServiceFixture {
protected:
    // The service is a single shared instance, so each test must end its run here, before the
    // fixture's members, with the data folder, are destroyed.
    void TearDown() override { Service().UnInit(); }

    // With no session list, the interactive user is the process's own account.
    static std::wstring Brisel()
    {
        return Zel::RegistryWriter::CurrentUserSid() + L"\\SOFTWARE\\Orvane\\Quorix\\Brisel";
    }

    // Rows stored before the service starts, as an earlier run left them.
    void Seed(const std::vector<std::pair<std::string, std::string>>& rows)
    {
        DM::DevicePersistence store;
        // ASSERT_TRUE leaves only this helper; the test is marked failed but still goes on to
        // Init().
        ASSERT_TRUE(store.InitServer());
        for (const auto& [keyId, text] : rows) {
            // keyId is stored as given and may differ from the "deviceId" in the text; some tests
            // depend on that.
            ASSERT_EQ(store.SetPresentDevice(keyId, text), 0);
        }
    }

    std::vector<std::string> PresentTexts()
    {
        DM::DevicePersistence reader;
        // EXPECT, not ASSERT: a fatal assertion cannot be used in a function that returns a value.
        EXPECT_TRUE(reader.InitClient());
        std::vector<std::string> list;
        // Tests compare the whole list, so row order counts: seeded rows come first, and a row the
        // refresh adds comes last.
        EXPECT_EQ(reader.GetPresentDeviceList(list), 0);
        return list;
    }

    static bool KeyExists(const std::wstring& key)
    {
        Zel::Registry registry;
        registry.SetRootKey(HKEY_USERS);
        return registry.KeyExists(key);
    }
};

struct RefreshCase {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* stored;
    int disableReconnect;  // -1: value absent
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefreshCase; without it a failure prints the struct's raw bytes.
void PrintTo(const RefreshCase& c, std::ostream* out)
{
    *out << c.name;
}

class PresentRefreshTest : public StartupRefreshTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(PresentRefreshTest, RewritesTheConnectionState)
{
    const auto& c = GetParam();
    // Without this guard the cast would store -1 as 4294967295, a non-zero value, instead of
    // leaving it absent.
    if (c.disableReconnect >= 0) {
        ASSERT_TRUE(Zel::RegistryWriter::SetNumber(HKEY_USERS, Brisel(), L"DisableCordanePhoneReconnect",
                                                   static_cast<uint32_t>(c.disableReconnect)));
    }
    // The row's key equals the text's "deviceId", so the rewrite replaces the row and one text
    // remains.
    Seed({{"d1", c.stored}});
    Service().Init();
    EXPECT_EQ(PresentTexts(), std::vector<std::string> {c.expected});
}

// "isConnected" becomes the number 0 whether it was 1, true or absent. "isPaired" turns false only
// if "isSupportCordane" is the boolean true and the registry value is absent or non-zero (3 here);
// with 0, or with "isSupportCordane" 1, it stays true. Text that is no object with a string
// "deviceId" stays byte for byte. Comparison is of exact text, so expected objects are compact
// with sorted keys.
INSTANTIATE_TEST_SUITE_P(
    Texts, PresentRefreshTest,
    ::testing::Values(RefreshCase {"cordane_reconnect_disabled_by_default",
                                   R"({"deviceId":"d1","isConnected":1,"isPaired":true,"isSupportCordane":true})", -1,
                                   R"({"deviceId":"d1","isConnected":0,"isPaired":false,"isSupportCordane":true})"},
                      RefreshCase {"cordane_reconnect_disabled",
                                   R"({"deviceId":"d1","isConnected":1,"isPaired":true,"isSupportCordane":true})", 3,
                                   R"({"deviceId":"d1","isConnected":0,"isPaired":false,"isSupportCordane":true})"},
                      RefreshCase {"cordane_reconnect_allowed",
                                   R"({"deviceId":"d1","isConnected":1,"isPaired":true,"isSupportCordane":true})", 0,
                                   R"({"deviceId":"d1","isConnected":0,"isPaired":true,"isSupportCordane":true})"},
                      RefreshCase {"no_cordane", R"({"deviceId":"d1","isPaired":true,"isSupportCordane":false})", -1,
                                   R"({"deviceId":"d1","isConnected":0,"isPaired":true,"isSupportCordane":false})"},
                      RefreshCase {"cordane_absent", R"({"deviceId":"d1","isConnected":true,"isPaired":true})", -1,
                                   R"({"deviceId":"d1","isConnected":0,"isPaired":true})"},
                      RefreshCase {"cordane_not_boolean", R"({"deviceId":"d1","isPaired":true,"isSupportCordane":1})",
                                   -1, R"({"deviceId":"d1","isConnected":0,"isPaired":true,"isSupportCordane":1})"},
                      RefreshCase {"beyond_ascii", "{\"devName\":\"caf\xC3\xA9 \xE4\xB8\xAD\",\"deviceId\":\"d1\"}", -1,
                                   "{\"devName\":\"caf\xC3\xA9 \xE4\xB8\xAD\",\"deviceId\":\"d1\",\"isConnected\":0}"},
                      RefreshCase {"array", R"([1,2])", -1, R"([1,2])"}, RefreshCase {"null", "null", -1, "null"},
                      RefreshCase {"no_device_id", R"({"isConnected":1})", -1, R"({"isConnected":1})"},
                      RefreshCase {"device_id_not_string", R"({"deviceId":7,"isConnected":1})", -1,
                                   R"({"deviceId":7,"isConnected":1})"},
                      RefreshCase {"not_json", "not json", -1, "not json"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupRefreshTest, TextsThatCannotBeRefreshedDoNotStopTheOthers)
{
    // The bad row comes first, so a refresh that stopped at it would leave d2 with "isConnected"
    // 1.
    Seed({{"bad", "[1]"}, {"d2", R"({"deviceId":"d2","isConnected":1})"}});
    Service().Init();
    EXPECT_EQ(PresentTexts(), (std::vector<std::string> {"[1]", R"({"deviceId":"d2","isConnected":0})"}));
}

TEST_F(StartupRefreshTest, RewrittenTextGoesUnderItsDeviceId)
{
    Seed({{"old-key", R"({"deviceId":"new-key","isConnected":1})"}});
    Service().Init();
    // The reset is written under new-key, so it adds a row; the one under old-key stays as seeded,
    // still connected.
    EXPECT_EQ(PresentTexts(), (std::vector<std::string> {R"({"deviceId":"new-key","isConnected":1})",
                                                         R"({"deviceId":"new-key","isConnected":0})"}));
}

// Two rows that name one device: each is written in turn under its "deviceId", the second over
// the first's reset (the refresh's own write is no peer's change).
TEST_F(StartupRefreshTest, TwoRowsOfOneDeviceAreBothWrittenInTurn)
{
    // Rows a and b keep their texts, as neither key is d. The refresh writes d with "n" 1, then
    // again with "n" 2, which leaves three rows, not four.
    Seed({{"a", R"({"deviceId":"d","isConnected":1,"n":1})"}, {"b", R"({"deviceId":"d","isConnected":1,"n":2})"}});
    Service().Init();
    EXPECT_EQ(PresentTexts(), (std::vector<std::string> {R"({"deviceId":"d","isConnected":1,"n":1})",
                                                         R"({"deviceId":"d","isConnected":1,"n":2})",
                                                         R"({"deviceId":"d","isConnected":0,"n":2})"}));
}

TEST_F(StartupRefreshTest, EmptyTableStaysEmpty)
{
    // Must exist before Init() to catch the lines logged during start-up.
    LogCapture log;
    Service().Init();
    EXPECT_EQ(log.Find("Update present device list.").level, 3);
    EXPECT_TRUE(PresentTexts().empty());
}

TEST_F(StartupRefreshTest, DeletesThePhoneKeyAndTheCastingKeysWithASummary)
{
    const std::wstring pairPhone = Brisel() + L"\\PairPhone2";
    const std::wstring tenvo = Brisel() + L"\\Tenvo";
    ASSERT_TRUE(Zel::RegistryWriter::SetText(HKEY_USERS, pairPhone, L"Summary", L"phone"));
    // "Summary" repeats the sub-key's name because DM::DeleteTenvoDevice finds the sub-key by that
    // text.
    ASSERT_TRUE(Zel::RegistryWriter::SetText(HKEY_USERS, tenvo + L"\\cast-1", L"Summary", L"cast-1"));
    ASSERT_TRUE(Zel::RegistryWriter::SetText(HKEY_USERS, tenvo + L"\\cast-2", L"Summary", L"cast-2"));
    // Writing "DevName" creates the key but gives it no "Summary", so there is no name to delete
    // it by and it must survive.
    ASSERT_TRUE(Zel::RegistryWriter::SetText(HKEY_USERS, tenvo + L"\\no-summary", L"DevName", L"tv"));

    LogCapture log;
    Service().Init();
    EXPECT_FALSE(KeyExists(pairPhone));
    EXPECT_FALSE(KeyExists(tenvo + L"\\cast-1"));
    EXPECT_FALSE(KeyExists(tenvo + L"\\cast-2"));
    EXPECT_TRUE(KeyExists(tenvo + L"\\no-summary"));
    EXPECT_EQ(log.Find("summary is empty.").level, 5);
    EXPECT_TRUE(log.Contains("Get regtry bound devices success."));
    std::vector<std::string> bound;
    DM::DevicePersistence reader;
    ASSERT_TRUE(reader.InitClient());
    EXPECT_EQ(reader.GetBoundDeviceList(bound), 0);
    EXPECT_TRUE(bound.empty());  // the casting devices are not stored
}

}  // namespace
