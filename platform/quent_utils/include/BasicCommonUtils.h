// Stand-in for the platform's base-utilities library: user names, the per-user data folder,
// folder creation and file tests, on POSIX.
//
// Wide texts hold UTF-16 code units, one per element. The data folder of the process's own
// account is $XDG_DATA_HOME when that is an absolute path, else ~/.local/share; another
// account's is <its home>/.local/share. Sub-folder texts may use backslashes; they become '/'.
//
// Tests can replace the user name or make the folder lookup fail through SetHooksForTesting; a
// folder that cannot be made is had by pointing XDG_DATA_HOME below a regular file.
//
// Thread-safety: every member may be called from any thread; SetHooksForTesting is for tests and
// must not race with the other calls.
#pragma once

#include <optional>
#include <string>

#define QUENT_API __attribute__((visibility("default")))

class QUENT_API BasicCommonUtils {
public:
    struct TestHooks {
        std::optional<std::wstring> userName;  // replaces both user names (empty: no user)
        bool failUserDefinePath = false;       // GetCurrUserDefinePath answers empty
    };

    static std::wstring GetCurrClientUserName();
    static std::wstring GetCurrServerUserName();
    // The full path of subPath in userName's data folder, ending in '/'; empty when it cannot
    // be formed (no or unknown user, no home).
    static std::wstring GetCurrUserDefinePath(std::wstring userName, std::wstring subPath);
    // Makes the folder and any missing parent with owner-only rights; true when it exists
    // afterwards.
    static bool CreateDir(std::wstring& dir);
    // True when something other than a folder exists at the UTF-8 path.
    static bool CheckFileExist(const std::string& path);

    static void SetHooksForTesting(const TestHooks& hooks);
    static void ClearHooksForTesting();
};
