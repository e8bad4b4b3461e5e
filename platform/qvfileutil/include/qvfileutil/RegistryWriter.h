// Zel::RegistryWriter: the writing side of the registry stand-in, for tools and tests. The
// device data manager itself only reads and deletes through Zel::Registry.
//
// Where the hive lives: the folder named by the environment variable QV_REGISTRY_ROOT when it
// is set and not empty, else "qvregistry" in the user's data folder ($XDG_DATA_HOME when it is
// an absolute path, else $HOME/.local/share, else the account's home + /.local/share). The
// variable is read afresh by every call. The folder holds "HKEY_USERS.hive" (the whole hive),
// "HKEY_USERS.lock" (taken by writers) and, while a write runs or after a crash in one,
// "HKEY_USERS.hive.tmp"; it is created with owner-only rights on the first write.
//
// Every change is a read-modify-write of the hive under an exclusive lock on the lock file (so
// writers of all threads and processes take turns), written to the temporary file, flushed to
// disk, and renamed over the hive: after a crash the hive holds either the old or the new
// state, never a part. The temporary file is always made afresh (whatever stands at its name is
// removed first and no link is followed), so nothing outside the folder is ever written. A hive
// file that is not in the hive format is never overwritten: reads see an empty hive (each load
// logs one level-6 line naming the file) and writes fail, so its bytes stay for inspection. A
// hive that is not a regular file (a FIFO, a device) is refused without waiting on it. A hive
// is at most 1 GiB: a larger file is not read, so a change whose result would be larger is
// refused (removing keys and values still works).
//
// Key paths and names follow the rules of Registry.h. The setters create the key (and its
// parents) when it is missing and replace a value of the same name whatever its type.
//
// Thread-safety: every function may be called from any thread and process at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qvfileutil/RegistryTypes.h"

namespace Zel {

// Points in a write where a test can stop it: after the temporary file is complete and
// flushed, and after it has replaced the hive.
enum class RegistryWriteStage { TempFileWritten, HiveReplaced };

// Answers false to make the write fail at that stage (at TempFileWritten the hive then stays
// as it was); may also end the process to simulate a crash.
using RegistryWriteHook = bool (*)(RegistryWriteStage stage);

class QVFILEUTIL_API RegistryWriter {
public:
    static bool CreateKey(HKEY root, const std::wstring& keyPath);
    static bool SetText(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                        const std::wstring& text);
    static bool SetNumber(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, std::uint32_t number);
    static bool SetBinary(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, const void* data,
                          std::size_t size);
    // False when the key or the value does not exist.
    static bool DeleteValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName);
    // The key with everything below it; false when it does not exist or is the root.
    static bool DeleteKey(HKEY root, const std::wstring& keyPath);

    // The folder the hive lives in now, and the hive file's path; empty when no folder can be
    // formed.
    static std::string RootFolder();
    static std::string HiveFilePath();

    // The SID text that HKEY_CURRENT_USER stands for: "S-1-22-1-<effective uid>".
    static std::wstring CurrentUserSid();

    // Installs a hook that every later write in this process calls (nullptr removes it).
    static void SetWriteHookForTesting(RegistryWriteHook hook);

    // Lowers the largest hive that this process reads and writes (1 GiB) to bytes, so that a
    // test can reach the limit without gigabytes; 0 restores the built-in limit.
    static void SetHiveSizeLimitForTesting(std::size_t bytes);
};

}  // namespace Zel
