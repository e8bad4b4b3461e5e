// Zel::Registry: the reading side of the registry stand-in, the class every registry access of
// the device data manager goes through.
//
// The registry is one persistent hive (see RegistryWriter.h for where it lives). HKEY_USERS is
// its top; HKEY_CURRENT_USER is the key of the process's own account below it, named by that
// account's SID text "S-1-22-1-<uid>" (as on Windows, where HKCU is HKU\<own SID>).
//
// Key paths are UTF-16 texts below the root. A backslash separates key names; empty names (a
// leading, trailing or doubled backslash) are skipped, so "\SOFTWARE\X" is "SOFTWARE\X". Every
// other character, "/" and "." included, belongs to a name: a key name is never file-system
// syntax and no path reaches outside the hive. A path holding a NUL, a name longer than 255
// units or deeper than 512 keys is refused: it names no key and nothing is read or written.
// Key and value names match without regard to letter case, as on Windows, for the letters of
// ASCII, Latin-1, Latin Extended-A, basic Greek and basic Cyrillic (U+0000-U+017F, U+0391-U+03C9,
// U+0400-U+045F); other characters match exactly. Keys keep the spelling they were created with.
//
// Each operation needs rights of the access mask the object (or the static call) is given:
// values KEY_QUERY_VALUE, GetKeyNames KEY_ENUMERATE_SUB_KEYS, DeleteKey the standard DELETE
// right, OpenKey with create KEY_CREATE_SUB_KEY; KeyExists and OpenKey without create none.
// Nothing works before SetRootKey has been given one of the two roots.
//
// A failed call leaves every output as it was: a missing key or value, a value of another type
// or a value that does not fit the buffer changes no target.
//
// Thread-safety: an object is used by one thread at a time; different objects and the static
// calls may run on any number of threads and processes at once. Every read sees the hive as a
// whole before or after any concurrent write, never half of one.
#pragma once

#include <string>
#include <vector>

#include "qvfileutil/RegistryTypes.h"

namespace Zel {

class QVFILEUTIL_API Registry {
public:
    explicit Registry(REGSAM access = KEY_ALL_ACCESS);
    virtual ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Selects HKEY_USERS or HKEY_CURRENT_USER; false (and no root) for any other handle.
    // Forgets a key that OpenKey opened.
    bool SetRootKey(HKEY root);

    // True exactly when the key exists (the root itself, the empty path, always does).
    bool KeyExists(const std::wstring& keyPath);

    // Removes the key with all its values and sub-keys; false when it does not exist or is the
    // root itself.
    bool DeleteKey(const std::wstring& keyPath);

    // Opens the key for GetKeyNames; with create a missing key is made (with its parents).
    // False, and no open key, when the key is missing or cannot be made.
    bool OpenKey(const std::wstring& keyPath, bool create);

    // Replaces names by the direct sub-key names of the open key, in their original spelling,
    // sorted by their case-folded names. False, names unchanged, when no key is open or it
    // has gone since it was opened.
    bool GetKeyNames(std::vector<std::wstring>& names);

    // A REG_SZ value into a text.
    static bool GetValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, std::wstring& value,
                         REGSAM access = KEY_ALL_ACCESS);
    // A REG_DWORD value into an int (its 32 bits as they are, so 0xFFFFFFFF reads as -1).
    static bool GetValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, int& value,
                         REGSAM access = KEY_ALL_ACCESS);
    // A REG_DWORD value into an unsigned long (zero-extended).
    static bool GetValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, unsigned long& value,
                         REGSAM access = KEY_ALL_ACCESS);
    // A REG_BINARY value: its bytes into buffer and their count into size. A value longer than
    // bufferSize, a null buffer or a negative bufferSize: false, buffer and size unchanged.
    static bool GetValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, void* buffer,
                         int bufferSize, int& size, REGSAM access = KEY_ALL_ACCESS);

private:
    REGSAM access_;
    HKEY root_ = nullptr;
    bool keyOpen_ = false;
    std::wstring openKeyPath_;
};

}  // namespace Zel
