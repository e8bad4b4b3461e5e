/*
 * Answers questions about the host name and local accounts from the system's own databases, with
 * no caching between calls. A test may put another account name in place of the process's own;
 * that name is kept under a mutex and affects ProcessAccount, while UidOfAccount still looks names
 * up for real.
 */
#include "LocalAccounts.h"

#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "WideText.h"
#include "wtsapi/WtsTesting.h"

namespace wts {

namespace {

std::mutex overrideMutex;
// No value means the real account is used; an empty string is still an override and is returned as
// it is.
std::optional<std::string> accountOverride;

// Folds ASCII letters without regard to the locale, so the bytes of other UTF-8 characters must
// match exactly.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ShortHostName()
{
    // The last byte is withheld from gethostname, so the name stays NUL-terminated even if it is
    // cut short.
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    std::string host(name);
    const size_t dot = host.find('.');
    return dot == std::string::npos ? host : host.substr(0, dot);
}

std::string ProcessAccount()
{
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (accountOverride) {
            return *accountOverride;
        }
    }
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    // A return of 0 with found still null means there is no such entry, so both are tested. The
    // name points into buffer and is copied into the returned string before buffer goes away.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        return found->pw_name;
    }
    return "";
}

std::optional<uid_t> UidOfAccount(const std::string& account)
{
    // c_str() would end at an embedded NUL, and the lookup would then match a shorter name than
    // the one given.
    if (account.empty() || account.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_uid;
    }
    return std::nullopt;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

void SetProcessAccountOverride(const std::optional<std::string>& account)
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    accountOverride = account;
}

}  // namespace wts

void WtsSetProcessAccountForTesting(const wchar_t* account)
{
    wts::SetProcessAccountOverride(account == nullptr ? std::nullopt
                                                      : std::optional<std::string>(wts::ToUtf8(account)));
}
