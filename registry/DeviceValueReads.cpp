#include "DeviceValueReads.h"

#include "DeviceKeyPaths.h"
#include "RegistryHelpers.h"
#include "TextConversion.h"
#include "qvfileutil/Registry.h"

namespace DM {

namespace {
constexpr unsigned long kAuthorStateBits = 0xE;
}  // namespace

std::string ReadDeviceText(const std::wstring& keyPath, const wchar_t* valueName)
{
    std::wstring text;
    Zel::Registry::GetValue(HKEY_USERS, keyPath, valueName, text, KEY_ALL_ACCESS);
    return WideToUtf8(text);
}

int ReadDeviceNumber(const std::wstring& keyPath, const wchar_t* valueName)
{
    int number = 0;
    Zel::Registry::GetValue(HKEY_USERS, keyPath, valueName, number, KEY_ALL_ACCESS);
    return number;
}

bool ReadUserIsAuthor()
{
    // Read from the user's own settings, never from the device key: every device gets the
    // same answer. A failed read leaves 0, which grants nothing.
    DWORD state = 0;
    ReadUserDwordValue(kBriselKeyPath, L"PCIsAuthorState", state);
    return (state & kAuthorStateBits) == kAuthorStateBits;
}

}  // namespace DM
