#include "HiveFile.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "unique_fd/UniqueFd.h"
#include "verlo/VerloPrint.h"

namespace Zel::hive {

namespace {

constexpr const char* kHiveFile = "/HKEY_USERS.hive";
constexpr const char* kLockFile = "/HKEY_USERS.lock";
constexpr const char* kTempSuffix = ".tmp";
constexpr unsigned int kLogDomain = 0xd009000;
constexpr const char* kLogTag = "QvFileUtil";
// The largest hive file that is read, and so the largest that a write may leave.
constexpr size_t kMaxHiveBytes = size_t {1} << 30;

std::atomic<RegistryWriteHook> writeHook {nullptr};
std::atomic<size_t> hiveSizeLimit {kMaxHiveBytes};

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return "";
}

bool MakeFolders(const std::string& path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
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

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// 1: read into bytes; 0: no file; -1: failure.
int ReadFile(const std::string& path, std::string& bytes)
{
    const size_t limit = hiveSizeLimit.load();
    // Without O_NONBLOCK the open of a FIFO waits for a writer, and every registry call with it.
    sysfd::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        return errno == ENOENT ? 0 : -1;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) > limit) {
        return -1;
    }
    std::string content;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk, sizeof(chunk));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        content.append(chunk, static_cast<size_t>(n));
        if (content.size() > limit) {
            return -1;
        }
    }
    bytes = std::move(content);
    return 1;
}

// A damaged hive is said once, not at every registry call that reads it: again only when the
// file has changed and is still damaged.
bool FirstReadOfThisDamage(const std::string& path, const std::string& bytes)
{
    static std::mutex mutex;
    static std::string lastPath;
    static size_t lastHash = 0;
    const size_t hash = std::hash<std::string> {}(bytes);
    std::lock_guard<std::mutex> lock(mutex);
    if (path == lastPath && hash == lastHash) {
        return false;
    }
    lastPath = path;
    lastHash = hash;
    return true;
}

bool LoadFrom(const std::string& path, Key& root)
{
    std::string bytes;
    const int read = ReadFile(path, bytes);
    if (read < 0) {
        return false;
    }
    if (read == 0) {
        root = Key {};
        return true;
    }
    if (!Parse(bytes, root)) {
        if (FirstReadOfThisDamage(path, bytes)) {
            VerloPrint(3, 6, kLogDomain, kLogTag,
                       "Registry hive %s is not in the hive format: read as empty, never overwritten.", path.c_str());
        }
        return false;
    }
    return true;
}

bool Reached(RegistryWriteStage stage)
{
    const RegistryWriteHook hook = writeHook.load();
    return hook == nullptr || hook(stage);
}

bool SaveAtomically(const std::string& folder, const std::string& path, const Key& root)
{
    // The reader refuses a hive above the limit, so writing one would lock every key away.
    if (SerializedSize(root) > hiveSizeLimit.load()) {
        return false;
    }
    const std::string temp = path + kTempSuffix;
    // Whatever stands at the temporary name (a leftover of a crash, or a link planted to make
    // the write land elsewhere) is removed, and the file is made afresh: O_EXCL fails on any
    // name that exists again, a symbolic link included, so no name is ever followed.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    sysfd::UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.Valid()) {
        return false;
    }
    if (!WriteAll(out.Get(), Serialize(root)) || ::fsync(out.Get()) != 0 || !out.Close() ||
        !Reached(RegistryWriteStage::TempFileWritten)) {
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename is only durable once the folder's entry is on disk.
    sysfd::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) {
        ::fsync(dir.Get());
    }
    return Reached(RegistryWriteStage::HiveReplaced);
}

}  // namespace

std::string RootFolder()
{
    const char* root = std::getenv("QV_REGISTRY_ROOT");
    if (root != nullptr && root[0] != '\0') {
        return root;
    }
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/qvregistry";
    }
    const std::string home = HomeFolder();
    return home.empty() ? "" : home + "/.local/share/qvregistry";
}

std::string HivePath()
{
    const std::string folder = RootFolder();
    return folder.empty() ? "" : folder + kHiveFile;
}

bool Load(Key& root)
{
    const std::string path = HivePath();
    return !path.empty() && LoadFrom(path, root);
}

bool Update(const std::function<bool(Key&)>& change)
{
    const std::string folder = RootFolder();
    if (folder.empty() || !MakeFolders(folder)) {
        return false;
    }
    sysfd::UniqueFd lock(::open((folder + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.Valid()) {
        return false;
    }
    int locked = -1;
    do {
        locked = ::flock(lock.Get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        return false;
    }
    const std::string path = folder + kHiveFile;
    Key root;
    if (!LoadFrom(path, root) || !change(root)) {
        return false;
    }
    return SaveAtomically(folder, path, root);
}

void SetWriteHookForTesting(RegistryWriteHook hook)
{
    writeHook.store(hook);
}

void SetSizeLimit(size_t bytes)
{
    hiveSizeLimit.store(bytes == 0 || bytes > kMaxHiveBytes ? kMaxHiveBytes : bytes);
}

}  // namespace Zel::hive
