#include "BasicCommonUtils.h"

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

// Account names and folders are UTF-8 on this platform; the library speaks UTF-16.
std::wstring FromUtf8(const std::string& text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        unsigned long code = extra == 0 ? lead : lead & (0x3Fu >> extra);
        if (i + extra >= text.size()) {  // a sequence cut short at the end
            out.push_back(0xFFFD);
            break;
        }
        for (size_t k = 1; k <= extra; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        i += extra + 1;
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(code));
        }
    }
    return out;
}

std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned long code = static_cast<unsigned long>(text[i]) & 0xFFFFu;
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
            const unsigned long low = static_cast<unsigned long>(text[i + 1]) & 0xFFFFu;
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::string AccountName()
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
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
    return FromUtf8(AccountName());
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
    const std::string base = DataFolderOf(ToUtf8(userName));
    if (base.empty()) {
        return L"";
    }
    std::string path = base + "/" + ToUtf8(subPath);
    std::string clean;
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
    return FromUtf8(clean);
}

bool BasicCommonUtils::CreateDir(std::wstring& dir)
{
    const std::string path = ToUtf8(dir);
    if (path.empty()) {
        return false;
    }
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool BasicCommonUtils::CheckFileExist(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

void BasicCommonUtils::SetTestHooks(const TestHooks& newHooks)
{
    std::lock_guard<std::mutex> lock(hooksMutex);
    hooks = newHooks;
}

void BasicCommonUtils::ClearTestHooks()
{
    SetTestHooks(TestHooks {});
}
