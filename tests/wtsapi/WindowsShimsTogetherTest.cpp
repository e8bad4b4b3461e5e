// The Windows shims of the project share one set of type names and one per-thread last
// error, so one source file can use the session calls next to the file and code-page calls
// and read every failure through the same GetLastError.
#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <type_traits>

#include "WinFile.h"
#include "winshim/WinCodePage.h"
#include "winshim/WinError.h"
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

TEST(WindowsShimsTogetherTest, EveryShimFailsIntoTheSameLastError)
{
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(DeleteFileW(L"/nonexistent/dm-shim-file"), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));

    PWTS_SESSION_INFOW sessions = nullptr;
    EXPECT_EQ(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 1, 1, &sessions, nullptr), FALSE);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));

    wchar_t wide[2] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WindowsShimsTogetherTest, TheLastErrorIsPerThread)
{
    SetLastError(ERROR_INVALID_HANDLE);
    DWORD seenThere = 1;
    std::thread other([&seenThere] {
        seenThere = GetLastError();
        SetLastError(ERROR_INVALID_FLAGS);
    });
    other.join();
    EXPECT_EQ(seenThere, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
