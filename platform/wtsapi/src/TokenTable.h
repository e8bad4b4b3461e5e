// The open user tokens. A token handle is the address of an entry of this table, and every
// call checks a handle against the table before using it, so a stale or made-up handle is
// refused instead of being read.
// Thread-safety: all functions may run on any thread.
#pragma once

#include <optional>
#include <string>

#include "winshim/WinTypes.h"

namespace wts {

// A new token for the account, or nullptr when memory is short.
HANDLE OpenToken(const std::string& account);
// The account of an open token.
std::optional<std::string> TokenAccount(HANDLE token);
bool CloseToken(HANDLE token);

}  // namespace wts
