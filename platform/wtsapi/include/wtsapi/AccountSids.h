// Account SIDs: the SID of a local account and its text form.
//
// A local account's SID is S-1-22-1-<uid> (identifier authority 22, the authority Unix
// accounts are mapped to, sub-authorities 1 and the uid), in the binary layout of a Windows
// SID: revision 1, sub-authority count, the 6-byte authority (big-endian), the sub-authorities
// (32-bit, little-endian); 16 bytes.
//
// Thread-safety: every call may run on any thread.
#pragma once

#include "winshim/WinTypes.h"

enum SID_NAME_USE {
    SidTypeUser = 1,
    SidTypeGroup,
    SidTypeDomain,
    SidTypeAlias,
    SidTypeWellKnownGroup,
    SidTypeDeletedAccount,
    SidTypeInvalid,
    SidTypeUnknown,
    SidTypeComputer,
    SidTypeLabel,
    SidTypeLogonSession,
};
using PSID_NAME_USE = SID_NAME_USE*;

// Looks up a local account by "account" or "<host>\account" ("." also names this machine).
// lpSystemName must be null or empty (the local system). When either buffer is too small (or
// null): FALSE, *cbSid and *cchReferencedDomainName the sizes needed, nothing written. On
// success: the SID in Sid, *cbSid its size, the host name in ReferencedDomainName,
// *cchReferencedDomainName its length without the NUL, *peUse SidTypeUser.
WINSHIM_API BOOL LookupAccountNameW(LPCWSTR lpSystemName, LPCWSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                                    LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse);

// The text form "S-1-<authority>-<sub>-..." of a valid SID (revision 1, at most 15
// sub-authorities), allocated for LocalFree.
WINSHIM_API BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid);

// Releases memory that ConvertSidToStringSidW allocated; answers nullptr.
WINSHIM_API HLOCAL LocalFree(HLOCAL hMem);
