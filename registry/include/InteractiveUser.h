// Finds the interactive user, whose hive below HKEY_USERS holds the device keys, from the
// terminal-services sessions: the console session's user, else the user of the first active
// session.
//
// Nothing is cached: every call asks the sessions, the token and the account database again.
// None of the lookups throws or fails loudly; a failure is an empty text.
// Thread-safety: may run on any thread; an impersonation is undone before each call returns.
#pragma once

#include <string>

#include "winshim/WinTypes.h"

namespace DM {

// The interactive user's SID text ("S-1-..."), or the empty text when none is found.
std::wstring GetCurrentUserSidstr();

// The session user's name as "<domain>\<account>", or the empty text. When the session has no
// user token, the name is that of the account the calling thread runs under.
std::wstring GetUserNameBySession(DWORD sessionId);

// The SID text of an account name, or the empty text.
std::wstring GetSidStringByUserName(const std::wstring& userName);

}  // namespace DM
