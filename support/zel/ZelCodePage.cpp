/*
 * Converts text between the ANSI code page, UTF-16 and UTF-8, with the ANSI to UTF-8 pair going
 * through UTF-16. The string and New forms call the conversion twice, first without an output
 * buffer to learn the size, then to fill an allocation one unit larger. The Length and Buffer
 * forms serve callers that bring their own storage. Input ends at its first NUL in all of them.
 */
#include "ZelCodePage.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "TextConversion.h"
#include "winshim/WinCodePage.h"

namespace {

// The unit count before the first NUL, as the int the conversion calls take; a text too long
// for it is cut at INT_MAX units.
int UnitCount(size_t length)
{
    return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

}  // namespace

namespace Zel {

std::wstring AnsiToWide(const std::string& ansi)
{
    // Length -1 makes the conversion run up to the NUL and count it in needed.
    const int needed = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
    std::unique_ptr<wchar_t[]> scratch(new (std::nothrow) wchar_t[static_cast<size_t>(needed) + 1]);
    if (scratch == nullptr) {
        return std::wstring();
    }
    // If measuring fails, needed is 0 and the array is one zeroed unit, so the result is an empty
    // string.
    std::wmemset(scratch.get(), L'\0', static_cast<size_t>(needed) + 1);
    MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, scratch.get(), needed);
    return std::wstring(scratch.get());
}

std::string WideToAnsi(const std::wstring& wide)
{
    const int needed = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[static_cast<size_t>(needed) + 1]);
    if (scratch == nullptr) {
        return std::string();
    }
    std::memset(scratch.get(), 0, static_cast<size_t>(needed) + 1);
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, scratch.get(), needed, nullptr, nullptr);
    return std::string(scratch.get());
}

std::string AnsiToUtf8(const std::string& ansi)
{
    return WideToUtf8(AnsiToWide(ansi));
}

std::string Utf8ToAnsi(const std::string& utf8)
{
    return WideToAnsi(Utf8ToWide(utf8));
}

// The caller owns the result and releases it with delete[]. Null means a null input or a failed
// allocation.
wchar_t* AnsiToWideNew(const char* ansi)
{
    if (ansi == nullptr) {
        return nullptr;
    }
    const int length = UnitCount(std::strlen(ansi));
    const int needed = MultiByteToWideChar(CP_ACP, 0, ansi, length, nullptr, 0);
    wchar_t* result = new (std::nothrow) wchar_t[static_cast<size_t>(needed) + 1];
    if (result == nullptr) {
        return nullptr;
    }
    MultiByteToWideChar(CP_ACP, 0, ansi, length, result, needed);
    // With an explicit length the conversion adds no terminator, hence the extra unit allocated
    // above and this store.
    result[needed] = L'\0';
    return result;
}

// Counts the terminator too: null gives 0, an empty text 1 and "abc" 3 + 1 = 4.
int AnsiToWideLength(const char* ansi)
{
    if (ansi == nullptr) {
        return 0;
    }
    return MultiByteToWideChar(CP_ACP, 0, ansi, UnitCount(std::strlen(ansi)), nullptr, 0) + 1;
}

wchar_t* AnsiToWideBuffer(wchar_t* buffer, int bufferSize, const char* ansi)
{
    // One unit is held back for the terminator, so a size below 1 would pass a negative capacity
    // on.
    if (ansi == nullptr || buffer == nullptr || bufferSize < 1) {
        return nullptr;
    }
    MultiByteToWideChar(CP_ACP, 0, ansi, UnitCount(std::strlen(ansi)), buffer, bufferSize - 1);
    buffer[bufferSize - 1] = L'\0';
    return buffer;
}

// Ownership is as for AnsiToWideNew: release with delete[].
char* WideToAnsiNew(const wchar_t* wide)
{
    if (wide == nullptr) {
        return nullptr;
    }
    const int length = UnitCount(std::wcslen(wide));
    const int needed = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
    char* result = new (std::nothrow) char[static_cast<size_t>(needed) + 1];
    if (result == nullptr) {
        return nullptr;
    }
    WideCharToMultiByte(CP_ACP, 0, wide, length, result, needed, nullptr, nullptr);
    result[needed] = '\0';
    return result;
}

// Counts bytes, not characters: in a multi-byte code page one character may take more than one.
int WideToAnsiLength(const wchar_t* wide)
{
    if (wide == nullptr) {
        return 0;
    }
    return WideCharToMultiByte(CP_ACP, 0, wide, UnitCount(std::wcslen(wide)), nullptr, 0, nullptr, nullptr) + 1;
}

char* WideToAnsiBuffer(char* buffer, int bufferSize, const wchar_t* wide)
{
    if (wide == nullptr || buffer == nullptr || bufferSize < 1) {
        return nullptr;
    }
    WideCharToMultiByte(CP_ACP, 0, wide, UnitCount(std::wcslen(wide)), buffer, bufferSize - 1, nullptr, nullptr);
    buffer[bufferSize - 1] = '\0';
    return buffer;
}

}  // namespace Zel
