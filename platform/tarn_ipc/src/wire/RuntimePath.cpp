#include "wire/RuntimePath.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarn_ipc::wire {
namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Makes each missing folder of the path with mode 0700; `madeLast` says whether the last one
// was made here (and so is ours to give its rights).
bool MakeDirs(const std::string& dir, bool* madeLast, std::string* error)
{
    *madeLast = false;
    size_t at = 0;
    while (at <= dir.size()) {
        const size_t slash = dir.find('/', at);
        const size_t end = slash == std::string::npos ? dir.size() : slash;
        const std::string partial = dir.substr(0, end);
        at = end + 1;
        if (partial.empty()) {
            continue;
        }
        const bool made = ::mkdir(partial.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) {
            *error = "cannot create " + partial + ": " + std::strerror(errno);
            return false;
        }
        // A trailing '/' leaves nothing after it: the folder just handled is the last one.
        *madeLast = made;
        if (slash == std::string::npos || at >= dir.size()) {
            break;
        }
    }
    return true;
}

std::string Octal(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

constexpr const char* kElsewhere = "point TARN_IPC_RUNTIME_DIR at a folder of your own";

}  // namespace

std::string RuntimeDir()
{
    std::string dir = Env("TARN_IPC_RUNTIME_DIR");
    if (!dir.empty()) {
        return dir;
    }
    dir = Env("XDG_RUNTIME_DIR");
    if (!dir.empty()) {
        return dir + "/tarn_ipc";
    }
    return "/tmp/tarn_ipc-" + std::to_string(static_cast<unsigned long>(::geteuid()));
}

std::string SocketNameForPipe(const std::string& pipeName)
{
    // Both separators count, so "a/b\c" gives "c"; a name ending in a separator leaves nothing and
    // is refused.
    const size_t cut = pipeName.find_last_of("\\/");
    const std::string last = cut == std::string::npos ? pipeName : pipeName.substr(cut + 1);
    std::string name;
    for (char c : last) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        if (keep) {
            name.push_back(c);
        }
    }
    // "." and ".." are folder names, not socket names.
    if (name.empty() || name.find_first_not_of('.') == std::string::npos) {
        return std::string();
    }
    return name + ".sock";
}

bool SocketPathForPipe(const std::string& pipeName, std::string* path, std::string* error)
{
    const std::string name = SocketNameForPipe(pipeName);
    if (name.empty()) {
        *error = "pipe name has no usable last component";
        return false;
    }
    std::string full = RuntimeDir() + "/" + name;
    // The >= keeps a byte for the terminating zero: where sun_path holds 108 bytes, 107 characters
    // still fit.
    if (full.size() >= sizeof(sockaddr_un {}.sun_path)) {
        *error = "socket path too long: " + full;
        return false;
    }
    *path = full;
    return true;
}

bool PreparePrivateDir(const std::string& dir, bool create, std::string* error)
{
    if (dir.empty()) {
        *error = "empty runtime folder";
        return false;
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        if (errno != ENOENT || !create) {
            *error = "runtime folder " + dir + ": " + std::strerror(errno);
            return false;
        }
        bool madeHere = false;
        if (!MakeDirs(dir, &madeHere, error)) {
            return false;
        }
        if (::lstat(dir.c_str(), &info) != 0) {
            *error = "runtime folder " + dir + ": " + std::strerror(errno);
            return false;
        }
        // Ours alone: mkdir's mode is narrowed by the umask, never widened, but a umask may
        // have left the owner without rights.
        if (madeHere && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0700) {
            if (::chmod(dir.c_str(), 0700) != 0 || ::lstat(dir.c_str(), &info) != 0) {
                *error = "cannot set the rights of runtime folder " + dir + ": " + std::strerror(errno);
                return false;
            }
        }
    }
    // A folder that was there is never changed: it may be shared, and its rights are its owner's.
    if (!S_ISDIR(info.st_mode)) {
        *error = "runtime folder " + dir + " is not a directory (" +
                 (S_ISLNK(info.st_mode) ? "a symbolic link" : "another kind of file") + "); remove it or " + kElsewhere;
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *error = "runtime folder " + dir + " belongs to another user (uid " +
                 std::to_string(static_cast<unsigned long>(info.st_uid)) + "); " + kElsewhere;
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        *error = "runtime folder " + dir + " is open to other users (mode " + Octal(info.st_mode) +
                 "); close it (chmod 700 " + dir + ") or " + kElsewhere;
        return false;
    }
    return true;
}

}  // namespace tarn_ipc::wire
