// The local facts the shim's calls rest on: the machine's short host name, the account the
// process runs under (or the one a test put in its place), and an account's uid.
// Thread-safety: all functions may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace wts {

// The host name up to its first dot; "localhost" when it cannot be had.
std::string ShortHostName();
// The process's account name; empty when it has none.
std::string ProcessAccount();
std::optional<uid_t> UidOfAccount(const std::string& account);
// ASCII case-insensitive comparison, as Windows compares machine names.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

void SetProcessAccountOverride(const std::optional<std::string>& account);

}  // namespace wts
