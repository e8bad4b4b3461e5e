#include "PrivateFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unique_fd/UniqueFd.h"

namespace DM {

bool CreatePrivateFile(const std::string& path)
{
    const sysfd::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        // A name already taken, even by a dangling link, counts as success and keeps its mode.
        return errno == EEXIST;
    }
    return true;
}

void MakeFolderPrivate(const std::string& folder)
{
    std::string path = folder;
    // With a trailing slash lstat would follow a link to its folder.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) == 0) {
        return;
    }
    ::chmod(path.c_str(), info.st_mode & 07700);
}

namespace {

// Opened without following a link and without waiting (a FIFO at the name): read-only, or
// write-only for a file its owner may not read.
sysfd::UniqueFd OpenToNarrow(const std::string& path)
{
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    sysfd::UniqueFd fd(::open(path.c_str(), O_RDONLY | kFlags));
    if (!fd.Valid() && errno == EACCES) {
        fd = sysfd::UniqueFd(::open(path.c_str(), O_WRONLY | kFlags));
    }
    return fd;
}

void MakeFilePrivate(const std::string& path)
{
    const sysfd::UniqueFd fd = OpenToNarrow(path);
    if (fd.Valid()) {
        MakeOpenFilePrivate(fd.Get());
    }
}

}  // namespace

void MakeOpenFilePrivate(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) == 0) {
        return;
    }
    ::fchmod(fd, info.st_mode & 07700);
}

void MakeDatabaseFilesPrivate(const std::string& databasePath)
{
    for (const char* suffix : {"", "-journal", "-wal"}) {
        MakeFilePrivate(databasePath + suffix);
    }
}

bool NothingAt(const std::string& path)
{
    struct stat info {};
    // Any error but ENOENT, such as an unsearchable parent folder, gives false.
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace DM
