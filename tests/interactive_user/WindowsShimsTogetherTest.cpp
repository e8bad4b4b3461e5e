// The Windows shims of the project spell their shared type names alike, so one source file
// can use the session calls next to the file and time calls.
#include <cstdlib>
#include <gtest/gtest.h>
#include <type_traits>

#include "WinFile.h"
#include "winshim/WinTypes.h"
#include "wtsapi/AccountSids.h"
#include "wtsapi/UserTokens.h"
#include "wtsapi/WtsSessions.h"

namespace {

static_assert(std::is_same_v<DWORD, unsigned long>, "DWORD is unsigned long in every shim");
static_assert(std::is_same_v<BOOL, int>, "BOOL is int in every shim");

TEST(WindowsShimsTogetherTest, TypesAgree)
{
    ::setenv("WTS_UTMP_PATH", "/nonexistent/dm-utmp", 1);
    const DWORD session = WTSGetActiveConsoleSessionId();
    EXPECT_EQ(session, kWtsNoConsoleSession);
}

}  // namespace
