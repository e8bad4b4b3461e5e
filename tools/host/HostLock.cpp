#include "HostLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "BasicCommonUtils.h"
#include "TextConversion.h"

namespace dmhost {

namespace {

flock WholeFile(short type)
{
    flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = 0;
    return region;
}

// The pid the holder wrote into the file, for when the system cannot name it.
pid_t WrittenPid(int fd)
{
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) {
        return 0;
    }
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 && pid <= 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

// Makes each missing folder of the path with owner-only rights, as the store does; the reason
// of the first that cannot be made.
bool MakeFolders(const std::string& folder, std::string& problem)
{
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = "cannot make the data folder " + prefix + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos || slash + 1 >= folder.size()) {
            break;
        }
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        problem = "cannot use the data folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        problem = "the data folder " + folder + " is not a folder";
        return false;
    }
    return true;
}

}  // namespace

HostLock::Result HostLock::Acquire(const std::string& path)
{
    sysfd::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        problem_ = "cannot open the host lock " + path + ": " + std::strerror(errno);
        return Result::Failed;
    }
    flock region = WholeFile(F_WRLCK);
    if (::fcntl(fd.Get(), F_SETLK, &region) != 0) {
        const int error = errno;
        if (error != EAGAIN && error != EACCES) {
            problem_ = "cannot lock the host lock " + path + ": " + std::strerror(error);
            return Result::Failed;
        }
        flock holder = WholeFile(F_WRLCK);
        holder_ = ::fcntl(fd.Get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0
                      ? holder.l_pid
                      : WrittenPid(fd.Get());
        return Result::Taken;
    }
    // For people who look at the file; the lock itself is what counts.
    const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd.Get(), 0) != 0 ||
        ::pwrite(fd.Get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        problem_ = "cannot write the host lock " + path + ": " + std::strerror(errno);
        return Result::Failed;
    }
    fd_ = std::move(fd);
    return Result::Held;
}

std::string DatabaseFolder(std::string& problem)
{
    const std::wstring user = BasicCommonUtils::GetCurrServerUserName();
    const std::string folder = WideToUtf8(BasicCommonUtils::GetCurrUserDefinePath(user, L"\\Qorix\\DeviceMgr\\"));
    if (folder.empty()) {
        problem = "no data folder for this user (set XDG_DATA_HOME or HOME)";
        return std::string();
    }
    return MakeFolders(folder, problem) ? folder : std::string();
}

}  // namespace dmhost
