// User tokens, impersonation and the calling thread's user name.
//
// A token (from WTSQueryUserToken) names one local account. ImpersonateLoggedOnUser makes the
// calling thread act as that account for the name calls below until RevertToSelf; no operating
// system credential changes, and other threads are not affected. A thread that impersonates
// nobody runs under the process's account (the effective uid's).
//
// Thread-safety: every call may run on any thread; impersonation is per thread.
#pragma once

#include "winshim/WinTypes.h"

enum EXTENDED_NAME_FORMAT {
    NameUnknown = 0,
    NameFullyQualifiedDN = 1,
    NameSamCompatible = 2,
    NameDisplay = 3,
    NameUniqueId = 6,
    NameCanonical = 7,
    NameUserPrincipal = 8,
    NameCanonicalEx = 9,
    NameServicePrincipal = 10,
    NameDnsDomain = 12,
    NameGivenName = 13,
    NameSurname = 14,
};

WINSHIM_API BOOL ImpersonateLoggedOnUser(HANDLE hToken);
WINSHIM_API BOOL RevertToSelf();

// Releases a token; FALSE for a handle that is no open token.
WINSHIM_API BOOL CloseHandle(HANDLE hObject);

// The calling thread's user in the NameSamCompatible form "<host>\<account>", <host> being the
// machine's short host name. *nSize is the buffer's size in units; on success it becomes the
// name's length (without the NUL). When the buffer is too small: FALSE, *nSize the size needed
// (with the NUL), buffer untouched. Other formats: FALSE.
WINSHIM_API BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT NameFormat, LPWSTR lpNameBuffer, PULONG nSize);
