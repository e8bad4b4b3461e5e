// The Windows session, token and account calls over a login-records fixture.
#include <thread>

#include "UtmpFixture.h"
#include "wtsapi/AccountSids.h"
#include "wtsapi/UserTokens.h"
#include "wtsapi/WtsSessions.h"

namespace {

// Adds nothing to its base and only gives these tests a suite name. The session tests write their
// login records first, since the calls under test read whatever the fixture last put in place.
class WtsShimTest : public UtmpFixture {};

TEST_F(WtsShimTest, SessionsComeFromTheRecordsInTheirOrder)
{
    // Of the five whole records, the boot and dead-process ones must yield no session, which
    // leaves three. The incomplete tail must neither add an entry nor make the call fail.
    WriteRecords(
        {
            {BOOT_TIME, 0, "~", "reboot", ""},
            {USER_PROCESS, 700, "pts/3", "root", "10.0.0.7"},
            {LOGIN_PROCESS, 40, "tty2", "LOGIN", ""},
            {DEAD_PROCESS, 41, "tty3", "", ""},
            {USER_PROCESS, 100, "tty1", "root", ""},
        },
        17);  // and a record cut short at the end

    PWTS_SESSION_INFOW list = nullptr;
    DWORD count = 0;
    ASSERT_EQ(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count), TRUE);
    ASSERT_EQ(count, 3ul);
    // The id is the number stored in the record, and the list keeps file order: 700 stays ahead of
    // 40 and 100 instead of being sorted.
    EXPECT_EQ(list[0].SessionId, 700ul);
    EXPECT_EQ(list[0].State, WTSActive);
    EXPECT_EQ(std::wstring(list[0].pWinStationName), L"pts/3");
    EXPECT_EQ(list[1].SessionId, 40ul);
    EXPECT_EQ(list[1].State, WTSConnected);
    // A tty line is reported under the fixed name Console, while the pts line above keeps its own
    // name.
    EXPECT_EQ(std::wstring(list[1].pWinStationName), L"Console");
    EXPECT_EQ(list[2].SessionId, 100ul);
    EXPECT_EQ(list[2].State, WTSActive);
    WTSFreeMemory(list);

    // The logged-on console user wins over the earlier console login prompt.
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 100ul);
}

TEST_F(WtsShimTest, ConsoleSessionOrNone)
{
    // With no user on a console line, the login prompt on tty1 stands in. The pts user is logged
    // on but never counts as the console.
    WriteRecords({{LOGIN_PROCESS, 40, "tty1", "LOGIN", ""}, {USER_PROCESS, 9, "pts/0", "root", "remote"}});
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 40ul);
    // The display name :0 counts as a console too, and it is found although a pts record comes
    // first.
    WriteRecords({{USER_PROCESS, 9, "pts/0", "root", "remote"}, {USER_PROCESS, 12, ":0", "root", ":0"}});
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 12ul);
    WriteRecords({{USER_PROCESS, 9, "pts/0", "root", "remote"}});
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), kWtsNoConsoleSession);
    ::setenv("WTS_UTMP_PATH", (Scratch().Str() + "/missing").c_str(), 1);
    // A missing records file gives the same answer as records without a console session, so a
    // caller can't tell the two apart here.
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), kWtsNoConsoleSession);
}

TEST_F(WtsShimTest, EnumerationRefusesOtherArgumentsAndMissingRecords)
{
    // An empty but present records file is valid, so the refusals below can only come from the
    // arguments.
    WriteRecords({});
    PWTS_SESSION_INFOW list = nullptr;
    // The 5 is a marker: a refused call must leave both outputs as they were.
    DWORD count = 5;
    // Each of these calls changes one argument from the accepted set of current server, reserved 0
    // and version 1.
    EXPECT_EQ(WTSEnumerateSessionsW(reinterpret_cast<HANDLE>(1), 0, 1, &list, &count), FALSE);
    EXPECT_EQ(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 1, 1, &list, &count), FALSE);
    EXPECT_EQ(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 2, &list, &count), FALSE);
    EXPECT_EQ(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, nullptr, &count), FALSE);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 5ul);
    // No sessions is a success with a count of 0, unlike the missing file further down, which is a
    // failure.
    ASSERT_EQ(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count), TRUE);
    EXPECT_EQ(count, 0ul);
    WTSFreeMemory(list);
    ::setenv("WTS_UTMP_PATH", (Scratch().Str() + "/missing").c_str(), 1);
    // Clears the pointer freed above, so that the last check can show the failed call stored
    // nothing.
    list = nullptr;
    EXPECT_EQ(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count), FALSE);
    EXPECT_EQ(list, nullptr);
}

TEST_F(WtsShimTest, TokensImpersonateOnTheCallingThreadOnly)
{
    WriteRecords({{USER_PROCESS, 100, "tty1", "root", ""}, {LOGIN_PROCESS, 40, "tty2", "LOGIN", ""}});
    // The process account differs from the token's user, so each name read below shows which
    // identity is in force.
    WtsSetProcessAccountForTesting(L"someone-else");
    HANDLE token = nullptr;
    EXPECT_EQ(WTSQueryUserToken(40, &token), FALSE);  // a login prompt has no user
    EXPECT_EQ(WTSQueryUserToken(41, &token), FALSE);
    EXPECT_EQ(WTSQueryUserToken(100, nullptr), FALSE);
    ASSERT_EQ(WTSQueryUserToken(100, &token), TRUE);

    // Reads the identity of whichever thread runs it. A failed call returns a text no account
    // check expects, so it shows up as a mismatch.
    auto nameNow = [] {
        wchar_t buffer[260] = {};
        ULONG size = 260;
        return GetUserNameExW(NameSamCompatible, buffer, &size) ? std::wstring(buffer) : std::wstring(L"<failed>");
    };
    EXPECT_EQ(nameNow(), HostName() + L"\\someone-else");
    ASSERT_EQ(ImpersonateLoggedOnUser(token), TRUE);
    EXPECT_EQ(nameNow(), HostName() + L"\\root");
    std::wstring otherThread;
    // The thread starts while root is being impersonated and must still see the process account.
    // The join comes before otherThread is read, so the two threads don't race on it.
    std::thread([&] { otherThread = nameNow(); }).join();
    EXPECT_EQ(otherThread, HostName() + L"\\someone-else");
    EXPECT_EQ(RevertToSelf(), TRUE);
    EXPECT_EQ(nameNow(), HostName() + L"\\someone-else");

    EXPECT_EQ(CloseHandle(token), TRUE);
    EXPECT_EQ(CloseHandle(token), FALSE);  // closed already
    EXPECT_EQ(ImpersonateLoggedOnUser(token), FALSE);
    // The address of a plain int was never handed out as a token, so closing it must be refused.
    int notAToken = 0;
    EXPECT_EQ(CloseHandle(&notAToken), FALSE);
    EXPECT_EQ(CloseHandle(nullptr), FALSE);
}

TEST_F(WtsShimTest, UserNameSizesFollowTheWindowsContract)
{
    WtsSetProcessAccountForTesting(L"abc");
    const std::wstring expected = HostName() + L"\\abc";
    wchar_t small[3] = {L'x', L'x', L'x'};
    ULONG size = 3;
    EXPECT_EQ(GetUserNameExW(NameSamCompatible, small, &size), FALSE);
    // The size counts the terminator on failure but not on success. With a host named pc the text
    // is pc\abc, six characters: the failed call reports 7 and the successful one 6.
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(small[0], L'x');
    std::vector<wchar_t> exact(size);
    EXPECT_EQ(GetUserNameExW(NameSamCompatible, exact.data(), &size), TRUE);
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(std::wstring(exact.data()), expected);
    EXPECT_EQ(GetUserNameExW(NameDisplay, exact.data(), &size), FALSE);
    EXPECT_EQ(GetUserNameExW(NameSamCompatible, exact.data(), nullptr), FALSE);
    WtsSetProcessAccountForTesting(L"");
    size = 260;
    EXPECT_EQ(GetUserNameExW(NameSamCompatible, exact.data(), &size), FALSE);
}

TEST_F(WtsShimTest, AccountSidsAndTheirText)
{
    struct Case {
        std::wstring name;
        bool found;
    };
    // Widening byte by byte is exact only for ASCII account names.
    const std::string ownAccount = OwnAccount();
    const std::wstring own(ownAccount.begin(), ownAccount.end());
    // The host part may be absent, empty, a dot or this machine's name. Another host is refused
    // even though root exists here.
    const Case cases[] = {
        {L"root", true},
        {HostName() + L"\\root", true},
        {L".\\root", true},
        {L"\\root", true},
        {L"OTHERHOST-X\\root", false},
        {own, true},
        {L"dm-no-such-account", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        unsigned char sid[260] = {};
        wchar_t domain[260] = {};
        DWORD sidSize = 260;
        DWORD domainSize = 260;
        SID_NAME_USE use = SidTypeUnknown;
        const BOOL found = LookupAccountNameW(nullptr, c.name.c_str(), sid, &sidSize, domain, &domainSize, &use);
        ASSERT_EQ(found != FALSE, c.found);
        if (!c.found) {
            continue;
        }
        // A SID takes 8 bytes plus 4 for each sub-authority, so 16 bytes means two of them.
        EXPECT_EQ(sidSize, 16ul);
        EXPECT_EQ(std::wstring(domain), HostName());
        EXPECT_EQ(domainSize, HostName().size());
        EXPECT_EQ(use, SidTypeUser);
        LPWSTR text = nullptr;
        ASSERT_EQ(ConvertSidToStringSidW(sid, &text), TRUE);
        EXPECT_EQ(std::wstring(text), c.name == own ? OwnSid() : SidOf(0));
        EXPECT_EQ(LocalFree(text), nullptr);
    }

    // Too small a buffer: the sizes needed, nothing written.
    unsigned char sid[8] = {};
    wchar_t domain[260] = {};
    DWORD sidSize = 8;
    DWORD domainSize = 260;
    EXPECT_EQ(LookupAccountNameW(nullptr, L"root", sid, &sidSize, domain, &domainSize, nullptr), FALSE);
    EXPECT_EQ(sidSize, 16ul);
    // A written SID would start with its revision byte 1, so the zero shows the buffer was left
    // alone.
    EXPECT_EQ(sid[0], 0);
    EXPECT_EQ(LookupAccountNameW(L"\\\\server", L"root", sid, &sidSize, domain, &domainSize, nullptr), FALSE);
}

TEST_F(WtsShimTest, SidTextOfOtherSids)
{
    // S-1-5-21-1-2-3-1001: a domain account SID, and one with a 48-bit authority.
    const unsigned char domainSid[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0,    0, 1, 0,
                                       0, 0, 2, 0, 0, 0, 3, 0, 0,  0, 0xE9, 3, 0, 0};
    // The second byte announces five sub-authorities, each stored low byte first: 0xE9, 3 reads as
    // 0x03E9, which is 1001. The six authority bytes before them run high byte first.
    LPWSTR text = nullptr;
    ASSERT_EQ(ConvertSidToStringSidW(const_cast<unsigned char*>(domainSid), &text), TRUE);
    EXPECT_EQ(std::wstring(text), L"S-1-5-21-1-2-3-1001");
    LocalFree(text);
    // There are no sub-authorities here, and the authority is too large for 32 bits, so it is
    // printed as hex with all twelve digits.
    const unsigned char wide[] = {1, 0, 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(ConvertSidToStringSidW(const_cast<unsigned char*>(wide), &text), TRUE);
    EXPECT_EQ(std::wstring(text), L"S-1-0x010203040506");
    LocalFree(text);
    // Apart from its revision byte this SID is well formed, so the refusal must come from the
    // revision check.
    const unsigned char badRevision[] = {2, 0, 0, 0, 0, 0, 0, 5};
    text = nullptr;
    EXPECT_EQ(ConvertSidToStringSidW(const_cast<unsigned char*>(badRevision), &text), FALSE);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(ConvertSidToStringSidW(nullptr, &text), FALSE);
}

}  // namespace
