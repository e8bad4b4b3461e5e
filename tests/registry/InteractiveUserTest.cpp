// The interactive user's SID text from a login-records fixture: the console user, else the
// first active session, else nothing.
#include "InteractiveUser.h"
#include "UtmpFixture.h"

namespace {

class InteractiveUserTest : public UtmpFixture {
protected:
    // The message is evaluated only when the check fails, which means there is at least one line,
    // so front() is not called on an empty list.
    void ExpectNoLines() const { EXPECT_TRUE(logs.Lines().empty()) << logs.Messages().front(); }
};

TEST_F(InteractiveUserTest, ConsoleUserIsReturnedWithoutALogLine)
{
    // The process's own account is unknown, so only the console user can give this SID.
    WtsSetProcessAccountForTesting(L"dm-no-such-account");
    // The console session on tty1 comes last in the file and still wins over the remote one before
    // it, so file order does not decide while the console user has a SID.
    WriteRecords({{USER_PROCESS, 700, "pts/3", OwnAccount(), "10.0.0.7"}, {USER_PROCESS, 100, "tty1", "root", ""}});
    EXPECT_EQ(DM::GetCurrentUserSidstr(), SidOf(0));
    ExpectNoLines();
}

TEST_F(InteractiveUserTest, FirstActiveSessionWhenTheConsoleGivesNoSid)
{
    // With an account that does not exist, the console step cannot fall back on the process's own
    // SID and the search has to go on to the sessions.
    WtsSetProcessAccountForTesting(L"dm-no-such-account");
    struct Case {
        const char* name;
        std::vector<Record> records;
    };
    // In each case session 700 of root is the first USER_PROCESS record, ahead of 800 or 100.
    // Login prompts and dead records are passed over.
    const Case cases[] = {
        {"console login prompt",
         {{LOGIN_PROCESS, 40, "tty1", "LOGIN", ""},
          {LOGIN_PROCESS, 41, "tty2", "LOGIN", ""},
          {USER_PROCESS, 700, "pts/5", "root", "remote"},
          {USER_PROCESS, 800, "pts/6", OwnAccount(), "other"}}},
        {"console user without an account",
         {{USER_PROCESS, 700, "pts/5", "root", "remote"}, {USER_PROCESS, 100, "tty1", "dm-ghost", ""}}},
        {"no console at all", {{DEAD_PROCESS, 5, "pts/1", "", ""}, {USER_PROCESS, 700, "pts/5", "root", "remote"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRecords(c.records);
        // The cases share one log, so it is emptied here for the line count below to hold for a
        // single case.
        logs.Clear();
        EXPECT_EQ(DM::GetCurrentUserSidstr(), SidOf(0));
        const auto lines = logs.Lines();
        // ASSERT rather than EXPECT, because the next checks index both lines.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].message, "GetCurrentUserSidstr sessionId 700");
        // The last part is root's user id, 0, so this is the same SID as SidOf(0) in text form.
        EXPECT_EQ(lines[1].message, "GetCurrentUserSidstr userSidInStr S-1-22-1-0");
        for (const auto& line : lines) {
            EXPECT_EQ(line.type, 3);
            EXPECT_EQ(line.level, 3);
            EXPECT_EQ(line.domain, 0xd009002u);
            EXPECT_EQ(line.tag, "DM_REG");
        }
    }
}

TEST_F(InteractiveUserTest, ActiveSessionWithoutAnAccountGivesTheEmptyTextLogged)
{
    WtsSetProcessAccountForTesting(L"dm-no-such-account");
    WriteRecords({{USER_PROCESS, 9, "pts/1", "dm-ghost", "remote"}, {USER_PROCESS, 10, "pts/2", "root", "remote"}});
    // The first active session is final: session 10 belongs to root and would give a SID, but the
    // search does not move on when session 9 gives none.
    EXPECT_EQ(DM::GetCurrentUserSidstr(), L"");
    EXPECT_EQ(logs.Messages(),
              (std::vector<std::string> {"GetCurrentUserSidstr sessionId 9", "GetCurrentUserSidstr userSidInStr "}));
}

// A console session without a user token looks up the account the calling thread runs under;
// that account's SID ends the search before any enumeration.
TEST_F(InteractiveUserTest, ConsoleWithoutTokenGivesTheOwnAccount)
{
    WriteRecords({{LOGIN_PROCESS, 40, "tty1", "LOGIN", ""}, {USER_PROCESS, 700, "pts/5", "root", "remote"}});
    // Session 700 is active and would give root's SID, yet it is not reached. With no records, or
    // no file at all, the answer below stays the same.
    EXPECT_EQ(DM::GetCurrentUserSidstr(), OwnSid());
    WriteRecords({});
    EXPECT_EQ(DM::GetCurrentUserSidstr(), OwnSid());
    ::setenv("WTS_UTMP_PATH", (Scratch().Str() + "/missing").c_str(), 1);
    EXPECT_EQ(DM::GetCurrentUserSidstr(), OwnSid());
    // Reaching session 700 would have logged its id, so the silence shows that the search ended at
    // the console step.
    ExpectNoLines();
}

TEST_F(InteractiveUserTest, NoActiveSessionGivesTheEmptyTextSilently)
{
    WtsSetProcessAccountForTesting(L"dm-no-such-account");
    // Neither record is an active session, so nothing is picked; logging begins only once a
    // session has been chosen.
    WriteRecords({{LOGIN_PROCESS, 40, "tty1", "LOGIN", ""}, {DEAD_PROCESS, 41, "pts/0", "", ""}});
    EXPECT_EQ(DM::GetCurrentUserSidstr(), L"");
    ::setenv("WTS_UTMP_PATH", (Scratch().Str() + "/missing").c_str(), 1);
    EXPECT_EQ(DM::GetCurrentUserSidstr(), L"");
    ExpectNoLines();
}

TEST_F(InteractiveUserTest, NameAndSidLookups)
{
    WriteRecords({{USER_PROCESS, 100, "tty1", "root", ""}});
    WtsSetProcessAccountForTesting(L"dm-no-such-account");
    // The name comes back as host and account joined by a backslash, a form that the SID lookup
    // below accepts as well as the bare account name.
    EXPECT_EQ(DM::GetUserNameBySession(100), HostName() + L"\\root");
    // No token: the calling thread's own account, and the impersonation is over afterwards.
    EXPECT_EQ(DM::GetUserNameBySession(5), HostName() + L"\\dm-no-such-account");
    EXPECT_EQ(DM::GetSidStringByUserName(HostName() + L"\\root"), SidOf(0));
    EXPECT_EQ(DM::GetSidStringByUserName(L"root"), SidOf(0));
    // Failure is the empty text, whether the name is unknown, empty or, at 300 units, overlong.
    EXPECT_EQ(DM::GetSidStringByUserName(L"dm-no-such-account"), L"");
    EXPECT_EQ(DM::GetSidStringByUserName(L""), L"");
    EXPECT_EQ(DM::GetSidStringByUserName(std::wstring(300, L'a')), L"");
}

}  // namespace
