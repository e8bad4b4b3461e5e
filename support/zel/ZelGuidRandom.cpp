/*
 * Makes random text from two sources and reverses the byte order of 64-bit integers. GUID text
 * feeds GetGuidRandomString, which strips the dashes, and GetRandomString copies that result into
 * a caller's buffer. GetCryptRandomString instead draws each character from the crypto provider,
 * opened through a named key container and released before returning.
 */
#include "ZelGuidRandom.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ZelFailureLog.h"
#include "secure_c/SecureString.h"
#include "winshim/WinCrypt.h"
#include "winshim/WinError.h"
#include "winshim/WinGuid.h"

namespace {

constexpr wchar_t kAlphabet[] = L"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
static_assert(sizeof kAlphabet / sizeof kAlphabet[0] == 63, "62 characters and the terminator");

// The GUID text holds four dashes within its first 32 characters.
constexpr size_t kGuidCharactersWalked = 32;
// The 32 characters walked, less the dashes at 8, 13, 18 and 23, leave 28; the last four digits of
// the 36-character text stay unused.
constexpr int kMaxGuidRandomLength = 28;

constexpr const wchar_t* kKeyContainer = L"MyKeyContainer";

// Opens the key container, creating it on first use. When another thread creates it between
// our two attempts, the creation reports that it exists, and the container is opened again.
bool AcquireContext(HCRYPTPROV& provider)
{
    if (CryptAcquireContextW(&provider, kKeyContainer, nullptr, PROV_RSA_FULL, 0)) {
        return true;
    }
    // Only a missing container is answered by creating one; any other error ends the attempt.
    if (GetLastError() != NTE_BAD_KEYSET) {
        return false;
    }
    if (CryptAcquireContextW(&provider, kKeyContainer, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
        return true;
    }
    return GetLastError() == NTE_EXISTS && CryptAcquireContextW(&provider, kKeyContainer, nullptr, PROV_RSA_FULL, 0);
}

}  // namespace

namespace Zel {

std::string GetGuidString()
{
    std::string result;
    GUID guid {};
    if (CoCreateGuid(&guid) != S_OK) {
        return result;
    }
    char buffer[64] = {};
    // Data3 is printed in lower-case hex and the other fields in upper case, so the text can mix
    // cases. Its 36 characters and terminator fit the 64 bytes.
    const int printed = std::snprintf(buffer, sizeof buffer, "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X",
                                      static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                                      static_cast<unsigned>(guid.Data3), static_cast<unsigned>(guid.Data4[0]),
                                      static_cast<unsigned>(guid.Data4[1]), static_cast<unsigned>(guid.Data4[2]),
                                      static_cast<unsigned>(guid.Data4[3]), static_cast<unsigned>(guid.Data4[4]),
                                      static_cast<unsigned>(guid.Data4[5]), static_cast<unsigned>(guid.Data4[6]),
                                      static_cast<unsigned>(guid.Data4[7]));
    if (printed < 1) {
        detail::LogFailure(L"sprintf_s buffer fail", L"Zel::GetGuidString");
    }
    result = buffer;
    return result;
}

// Returns at most 28 hex digits: length 5 gives the first five, length 40 gives 28.
std::string GetGuidRandomString(int length)
{
    if (length < 1) {
        return std::string();
    }
    const std::string guidText = GetGuidString();
    // No more than 28 characters can be appended, so the array never needs to be larger.
    const size_t capacity = static_cast<size_t>(length < kMaxGuidRandomLength ? length : kMaxGuidRandomLength);
    std::unique_ptr<char[]> digits(new (std::nothrow) char[capacity + 1]);
    if (digits == nullptr) {
        return std::string();
    }
    // The zero left after the last digit terminates the text when the string is built.
    std::memset(digits.get(), 0, capacity + 1);
    size_t appended = 0;
    for (size_t i = 0; i < kGuidCharactersWalked && appended < capacity; ++i) {
        const char c = guidText.at(i);
        if (c != '-') {
            digits[appended++] = c;
        }
    }
    return std::string(digits.get());
}

// bufferSize includes the terminator, so 8 characters need 9 bytes. A failed copy is logged and
// buffer is returned all the same.
char* GetRandomString(char* buffer, int bufferSize, int length)
{
    if (buffer == nullptr) {
        return nullptr;
    }
    const std::string text = GetGuidRandomString(length);
    const size_t destinationSize = bufferSize > 0 ? static_cast<size_t>(bufferSize) : 0;
    if (strcpy_s(buffer, destinationSize, text.c_str()) != 0) {
        detail::LogFailure(L"strcpy_s fail", L"Zel::GetRandomString");
    }
    return buffer;
}

// length must not be negative. The result has length units even on failure: all stay NUL when no
// provider opens, and a failed draw leaves its own unit NUL.
std::wstring GetCryptRandomString(int length)
{
    std::wstring result(static_cast<size_t>(length), L'\0');
    HCRYPTPROV provider = 0;
    if (!AcquireContext(provider)) {
        return result;
    }
    for (size_t i = 0; i < result.size(); ++i) {
        uint16_t draw = 0;
        if (CryptGenRandom(provider, sizeof draw, reinterpret_cast<BYTE*>(&draw)) == 1) {
            // The remainder is 0 to 61, which keeps the terminator at index 62 out; a draw of 1000
            // gives 1000 % 62 = 8, the character '8'.
            result[i] = kAlphabet[draw % 62];
        }
    }
    CryptReleaseContext(provider, 0);
    return result;
}

// The cast picks the unsigned overload, where right shifts bring in no sign bits.
int64_t SwapByteOrder(int64_t value)
{
    return static_cast<int64_t>(SwapByteOrder(static_cast<uint64_t>(value)));
}

uint64_t SwapByteOrder(uint64_t value)
{
    uint64_t result = 0;
    for (int i = 0; i < 8; ++i) {
        // The lowest byte enters first and is pushed to the top: 0x0102030405060708 becomes
        // 0x0807060504030201.
        result = (result << 8) | ((value >> (8 * i)) & 0xFFu);
    }
    return result;
}

}  // namespace Zel
