// Terminal-services session calls, answered from the POSIX login records (utmp).
//
// The records come from the file named by the environment variable WTS_UTMP_PATH when it is set
// and not empty (tests write their own file of struct utmpx records), else from the system's
// utmp file; the variable is read by every call. One record is one session:
//   - its session id is the record's ut_pid;
//   - a USER_PROCESS record (a logged-on user) is WTSActive, a LOGIN_PROCESS record (a login
//     prompt, nobody logged on) is WTSConnected; records of other types are no sessions;
//   - a record on the line "console", "tty<digits>" (a virtual console) or ":<display>" is at
//     the console; its station name is "Console", any other session's is its line ("pts/3").
// The console session is the first console record of a logged-on user, else the first console
// login prompt. A record cut short at the end of the file is ignored.
//
// Failures set errno and the shims' shared last error (GetLastError, winshim/WinError.h).
// Thread-safety: every call may run on any thread; nothing is shared between calls.
#pragma once

#include "winshim/WinTypes.h"

enum WTS_CONNECTSTATE_CLASS {
    WTSActive,
    WTSConnected,
    WTSConnectQuery,
    WTSShadow,
    WTSDisconnected,
    WTSIdle,
    WTSListen,
    WTSReset,
    WTSDown,
    WTSInit,
};

struct WTS_SESSION_INFOW {
    DWORD SessionId;
    LPWSTR pWinStationName;
    WTS_CONNECTSTATE_CLASS State;
};
using PWTS_SESSION_INFOW = WTS_SESSION_INFOW*;

#define WTS_CURRENT_SERVER_HANDLE (static_cast<HANDLE>(nullptr))

// No console session: the value Windows answers when no session is attached to the console.
constexpr DWORD kWtsNoConsoleSession = 0xFFFFFFFFul;

// The console session's id, or 0xFFFFFFFF when there is none.
WINSHIM_API DWORD WTSGetActiveConsoleSessionId();

// Lists the sessions of the local machine (hServer WTS_CURRENT_SERVER_HANDLE, Reserved 0,
// Version 1) in the records' order. On TRUE *ppSessionInfo holds one block of *pCount entries
// (names included) for WTSFreeMemory. FALSE, outputs untouched, for other arguments or when
// the records cannot be read.
WINSHIM_API BOOL WTSEnumerateSessionsW(HANDLE hServer, DWORD Reserved, DWORD Version, PWTS_SESSION_INFOW* ppSessionInfo,
                                       DWORD* pCount);

// Releases a block that WTSEnumerateSessionsW returned; nullptr is ignored.
WINSHIM_API void WTSFreeMemory(PVOID pMemory);

// A token of the user logged on in the session, for CloseHandle. FALSE when the session does
// not exist or nobody is logged on in it. (Windows reserves this call to the system account;
// the shim asks for no privilege.)
WINSHIM_API BOOL WTSQueryUserToken(ULONG SessionId, PHANDLE phToken);
