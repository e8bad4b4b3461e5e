/*
 * Works out whose registry hive to use by going from a session to an account name and from that
 * name to its SID text. GetCurrentUserSidstr runs this chain for the console session and, if no
 * SID text results, once more for the first active session listed. The name is found by briefly
 * impersonating the session's user on the calling thread.
 */
#include "InteractiveUser.h"

#include <cstring>
#include <memory>
#include <new>

#include "DmLog.h"
#include "TextConversion.h"
#include "wtsapi/AccountSids.h"
#include "wtsapi/UserTokens.h"
#include "wtsapi/WtsSessions.h"

namespace DM {

namespace {

constexpr DWORD kNameUnits = 260;
constexpr DWORD kSidBufferBytes = 260;

}  // namespace

std::wstring GetCurrentUserSidstr()
{
    const DWORD consoleSessionId = WTSGetActiveConsoleSessionId();
    std::wstring userSidInStr = GetSidStringByUserName(GetUserNameBySession(consoleSessionId));
    if (!userSidInStr.empty()) {
        return userSidInStr;
    }

    PWTS_SESSION_INFOW sessionList = nullptr;
    DWORD sessionCount = 0;
    bool found = false;
    DWORD activeSessionId = 0;
    if (WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessionList, &sessionCount) != FALSE) {
        for (DWORD i = 0; i < sessionCount; ++i) {
            if (sessionList[i].State == WTSActive) {
                activeSessionId = sessionList[i].SessionId;
                found = true;
                DM_REG_LOG(kLogDetail, "GetCurrentUserSidstr sessionId %d", static_cast<int>(activeSessionId));
                break;
            }
        }
    }
    // The chosen id was copied out above, so nothing refers to the list any more when it is freed.
    if (sessionList != nullptr) {
        WTSFreeMemory(sessionList);
    }
    if (found) {
        userSidInStr = GetSidStringByUserName(GetUserNameBySession(activeSessionId));
        DM_REG_LOG(kLogDetail, "GetCurrentUserSidstr userSidInStr %s", WideToUtf8(userSidInStr).c_str());
    }
    return userSidInStr;
}

std::wstring GetUserNameBySession(DWORD sessionId)
{
    HANDLE userToken = nullptr;
    bool haveToken = false;
    bool impersonated = false;
    if (WTSQueryUserToken(sessionId, &userToken) == TRUE) {
        haveToken = true;
        impersonated = ImpersonateLoggedOnUser(userToken) == TRUE;
    }

    // Read whether or not the impersonation took place: without it the name is the calling
    // thread's own account.
    wchar_t userName[kNameUnits] = {};
    ULONG size = kNameUnits;
    // The result needs no check: a failed call leaves the zero-filled buffer alone, which reads as
    // the empty text. That includes a name of more than 259 units, which does not fit together
    // with its NUL.
    GetUserNameExW(NameSamCompatible, userName, &size);
    userName[kNameUnits - 1] = L'\0';

    // This must follow the name query, which would otherwise answer with the thread's own account.
    // The token is closed even when the impersonation failed.
    if (haveToken) {
        if (impersonated) {
            RevertToSelf();
        }
        CloseHandle(userToken);
    }
    return std::wstring(userName);
}

std::wstring GetSidStringByUserName(const std::wstring& userName)
{
    std::unique_ptr<unsigned char[]> sidBuffer(new (std::nothrow) unsigned char[kSidBufferBytes]);
    if (!sidBuffer) {
        return L"";
    }
    std::memset(sidBuffer.get(), 0, kSidBufferBytes);
    wchar_t domainName[kNameUnits] = {};
    DWORD sidSize = kSidBufferBytes;
    DWORD domainSize = kNameUnits;
    SID_NAME_USE sidUse = SidTypeUnknown;

    std::wstring sidText;
    // Both sizes go in as capacities, bytes for the SID and wide characters for the domain. The
    // domain name and sidUse are not used afterwards.
    if (LookupAccountNameW(nullptr, userName.c_str(), sidBuffer.get(), &sidSize, domainName, &domainSize, &sidUse) !=
        FALSE) {
        LPWSTR converted = nullptr;
        if (ConvertSidToStringSidW(sidBuffer.get(), &converted) == TRUE) {
            // Copied first, because the text belongs to a buffer that the conversion allocated and
            // LocalFree releases.
            sidText = converted;
            LocalFree(converted);
        }
    }
    return sidText;
}

}  // namespace DM
