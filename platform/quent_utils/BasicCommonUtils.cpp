/*
 * Names the effective user's account and turns a user name plus a sub-folder into a full folder
 * path, with folder creation and a file test beside it. The path call takes wide text, converts it
 * to UTF-8 for the POSIX lookups and converts its answer back. It only builds text, so CreateDir
 * must run before anything can be stored there. The test hooks are shared state, read as a copy
 * under their mutex.
 */
#include "BasicCommonUtils.h"

#include "TextConversion.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex hooksMutex;
BasicCommonUtils::TestHooks hooks;

BasicCommonUtils::TestHooks CurrentHooks()
{
    std::lock_guard<std::mutex> lock(hooksMutex);
    return hooks;
}

std::string AccountName()
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    // pw_name points into buffer, so the return copies it into a string before buffer is
    // destroyed. An entry too large for the buffer fails the lookup and falls through to USER.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
}

std::string HomeOf(const std::string& account)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "";
}

std::string DataFolderOf(const std::string& account)
{
    // The environment describes this process's own account, so any other account goes straight to
    // the password database.
    if (account == AccountName()) {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        if (xdg != nullptr && xdg[0] == '/') {
            return xdg;
        }
        const char* home = std::getenv("HOME");
        if (home != nullptr && home[0] == '/') {
            return std::string(home) + "/.local/share";
        }
    }
    const std::string home = HomeOf(account);
    return home.empty() ? "" : home + "/.local/share";
}

std::wstring CurrentUserName()
{
    const auto current = CurrentHooks();
    if (current.userName) {
        return *current.userName;
    }
    return Utf8ToWide(AccountName());
}

}  // namespace

std::wstring BasicCommonUtils::GetCurrClientUserName()
{
    return CurrentUserName();
}

std::wstring BasicCommonUtils::GetCurrServerUserName()
{
    return CurrentUserName();
}

std::wstring BasicCommonUtils::GetCurrUserDefinePath(std::wstring userName, std::wstring subPath)
{
    if (CurrentHooks().failUserDefinePath) {
        return L"";
    }
    // Without a user there is no data folder to name.
    if (userName.empty()) {
        return L"";
    }
    const std::string base = DataFolderOf(WideToUtf8(userName));
    if (base.empty()) {
        return L"";
    }
    std::string path = base + "/" + WideToUtf8(subPath);
    std::string clean;
    // Base "/home/u/.local/share" with "\A\\B" becomes "/home/u/.local/share/A/B/": backslashes
    // turn into slashes and runs of them shrink to one.
    for (char c : path) {
        const char next = c == '\\' ? '/' : c;
        if (next == '/' && !clean.empty() && clean.back() == '/') {
            continue;
        }
        clean.push_back(next);
    }
    if (clean.back() != '/') {
        clean.push_back('/');
    }
    return Utf8ToWide(clean);
}

bool BasicCommonUtils::CreateDir(std::wstring& dir)
{
    const std::string path = WideToUtf8(dir);
    if (path.empty()) {
        return false;
    }
    // Parents come first, since mkdir makes one level: "/a/b/" tries "/a", "/a/b", then the whole
    // path, where EEXIST is accepted. Starting at 1 skips the root slash.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    // EEXIST is also reported for a regular file, so this check decides the result.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool BasicCommonUtils::CheckFileExist(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

void BasicCommonUtils::SetHooksForTesting(const TestHooks& newHooks)
{
    std::lock_guard<std::mutex> lock(hooksMutex);
    hooks = newHooks;
}

void BasicCommonUtils::ClearHooksForTesting()
{
    SetHooksForTesting(TestHooks {});
}
