/*
 * Converts text between a code page and UTF-16 units held in wchar_t, with iconv doing the work.
 * Both public functions check their arguments, let EncodingFor choose the iconv name, and loop
 * over Converter::Run, putting in a replacement wherever it stops. The whole result is built in a
 * string first, so it can be measured before the caller's buffer is touched. CP_ACP follows the
 * locale of the environment unless an override, guarded by its own mutex, is set.
 */
#include "winshim/WinCodePage.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <mutex>
#include <vector>

#include "winshim/WinError.h"

namespace {

constexpr const char* kAsciiName = "ANSI_X3.4-1968";
// The byte order must match AppendUnit and UnitAt, which put the low byte first. Naming it also
// keeps iconv from adding a byte order mark.
constexpr const char* kUtf16Name = "UTF-16LE";

std::mutex& OverrideMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& OverrideName()
{
    static std::string name;
    return name;
}

// The environment's locale is read once: on Windows too the ANSI code page is a system
// setting fixed for the process's lifetime.
const std::string& LocaleEncodingName()
{
    static const std::string name = [] {
        // A separate locale object reads the environment's setting without changing the process's
        // global locale.
        locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        if (locale == static_cast<locale_t>(nullptr)) {
            return std::string(kAsciiName);
        }
        const char* codeset = nl_langinfo_l(CODESET, locale);
        // The codeset text belongs to the locale object, so it is copied before freelocale.
        std::string result = codeset != nullptr && *codeset != '\0' ? codeset : kAsciiName;
        freelocale(locale);
        return result;
    }();
    return name;
}

// Ignores case, '-' and '_', so "utf-8", "UTF8" and "Utf_8" all match. The folding is plain ASCII
// and does not depend on the locale.
bool IsUtf8Name(const std::string& name)
{
    std::string folded;
    for (char c : name) {
        if (c != '-' && c != '_') {
            folded += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
    }
    return folded == "UTF8";
}

// Only CP_UTF8 and CP_ACP are known; for other code pages name stays untouched and the callers
// report an invalid parameter.
bool EncodingFor(uint32_t codePage, std::string& name)
{
    if (codePage == CP_UTF8) {
        name = "UTF-8";
        return true;
    }
    if (codePage == CP_ACP) {
        name = WinShim::AnsiCodePageName();
        return true;
    }
    return false;
}

// Owns one iconv descriptor.
class Converter {
public:
    Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter()
    {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    // A copy would close the same descriptor twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of [in, in + inLeft) as it can, appending to out. Returns 0 when all
    // input was used, otherwise the errno that stopped it (EILSEQ or EINVAL); in and inLeft
    // then point at the offending input.
    int Run(const char*& in, size_t& inLeft, std::string& out)
    {
        char buffer[1024];
        while (inLeft > 0) {
            char* inPtr = const_cast<char*>(in);
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            const size_t done = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
            // Appended before the error check, because iconv may have converted valid text ahead
            // of the point where it stopped.
            out.append(buffer, static_cast<size_t>(outPtr - buffer));
            in = inPtr;
            if (done == static_cast<size_t>(-1)) {
                const int error = errno;
                if (error == E2BIG) {
                    // E2BIG only means that the 1024-byte buffer is full; its content is saved, so
                    // the loop goes on with the remaining input.
                    continue;
                }
                // Puts the descriptor back in its initial state, so the next Run starts afresh
                // after the skipped input.
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
                return error == EINVAL ? EINVAL : EILSEQ;
            }
        }
        return 0;
    }

private:
    iconv_t cd_;
};

// Stores the low byte first: 0xFFFD becomes the bytes FD FF.
void AppendUnit(std::string& utf16, uint32_t unit)
{
    utf16 += static_cast<char>(unit & 0xFFu);
    utf16 += static_cast<char>((unit >> 8) & 0xFFu);
}

uint32_t UnitAt(const char* bytes)
{
    // The casts through unsigned char stop bytes of 0x80 and above from being sign-extended into
    // the higher bits.
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 8);
}

// A length of -1 means zero-terminated input, while 0 and other negative values are refused. A
// null output is accepted only with size 0, which asks for the needed size.
bool ValidArguments(const void* input, int inputLength, const void* output, int outputLength)
{
    return input != nullptr && inputLength != 0 && inputLength >= -1 && outputLength >= 0 &&
           (output != nullptr || outputLength == 0);
}

int Fail(uint32_t code)
{
    SetLastError(code);
    return 0;
}

}  // namespace

// Returns the number of UTF-16 units, or 0 with the last error set. Bad input does not make the
// call fail; it is replaced.
int MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* multiByte, int multiByteLength, wchar_t* wide,
                        int wideLength)
{
    if (!ValidArguments(multiByte, multiByteLength, wide, wideLength)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (flags != 0) {
        return Fail(ERROR_INVALID_FLAGS);
    }
    std::string encoding;
    if (!EncodingFor(codePage, encoding)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    Converter converter(kUtf16Name, encoding);
    if (!converter.ok()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // With -1 the terminating zero is converted and counted too: "ab" gives 3. With an explicit
    // length no terminator is added.
    const size_t length = multiByteLength == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteLength);
    const char* in = multiByte;
    size_t inLeft = length;
    std::string utf16;
    while (inLeft > 0) {
        // Run leaves in at the byte that stopped it, so dropping that byte always makes progress.
        // The UTF-8 bytes 61 FF 62 become the units 0061 FFFD 0062.
        const int stop = converter.Run(in, inLeft, utf16);
        if (stop == 0) {
            break;
        }
        // An invalid or truncated sequence costs one byte and stands as U+FFFD.
        AppendUnit(utf16, 0xFFFD);
        ++in;
        --inLeft;
    }
    const size_t units = utf16.size() / 2;
    // The count is returned as an int, so a larger one is refused before the cast.
    if (units > static_cast<size_t>(INT32_MAX)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (wideLength == 0) {
        return static_cast<int>(units);
    }
    if (units > static_cast<size_t>(wideLength)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    for (size_t i = 0; i < units; ++i) {
        // Each wchar_t takes one unit even where it is 32 bits wide, so U+1F600 fills two
        // elements, D83D and DE00.
        wide[i] = static_cast<wchar_t>(UnitAt(utf16.data() + 2 * i));
    }
    return static_cast<int>(units);
}

// Takes the opposite route: the units are written out as UTF-16LE bytes and converted to the code
// page, with each character it can't hold replaced. Returns the number of bytes, or 0 with the
// last error set.
int WideCharToMultiByte(uint32_t codePage, uint32_t flags, const wchar_t* wide, int wideLength, char* multiByte,
                        int multiByteLength, const char* defaultChar, BOOL* usedDefault)
{
    if (!ValidArguments(wide, wideLength, multiByte, multiByteLength)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (flags != 0) {
        return Fail(ERROR_INVALID_FLAGS);
    }
    std::string encoding;
    if (!EncodingFor(codePage, encoding)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const bool utf8 = IsUtf8Name(encoding);
    // Tested on the encoding's name rather than on codePage, so the rule also holds when CP_ACP
    // resolves to UTF-8.
    if (utf8 && (defaultChar != nullptr || usedDefault != nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    Converter converter(encoding, kUtf16Name);
    if (!converter.ok()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }

    std::string replacement;
    if (defaultChar != nullptr) {
        replacement = defaultChar;
    } else if (utf8) {
        replacement = "\xEF\xBF\xBD";
    } else {
        // These two bytes are the UTF-16LE form of '?', so the default character comes out in the
        // target encoding. A plain "?" is the fallback if that fails.
        const char question[2] = {'?', '\0'};
        const char* in = question;
        size_t inLeft = sizeof question;
        if (converter.Run(in, inLeft, replacement) != 0 || replacement.empty()) {
            replacement = "?";
        }
    }

    const size_t length = wideLength == -1 ? std::wcslen(wide) + 1 : static_cast<size_t>(wideLength);
    // A wchar_t beyond 0xFFFF is no UTF-16 unit; it is carried as a lone low surrogate, which
    // the conversion refuses and so replaces like any other character it cannot hold.
    std::string utf16;
    utf16.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        const uint32_t unit = static_cast<uint32_t>(wide[i]);
        AppendUnit(utf16, unit > 0xFFFFu ? 0xDC00u : unit);
    }

    bool defaulted = false;
    std::string out;
    const char* in = utf16.data();
    size_t inLeft = utf16.size();
    while (inLeft > 0) {
        const int stop = converter.Run(in, inLeft, out);
        if (stop == 0) {
            break;
        }
        out += replacement;
        defaulted = true;
        // A surrogate pair is one character and takes one default character.
        const uint32_t unit = UnitAt(in);
        // For D83D DE00 in a code page without that character, skip becomes 4 and one replacement
        // is written; a lone D83D skips 2 and also takes one.
        size_t skip = 2;
        if (unit >= 0xD800u && unit <= 0xDBFFu && inLeft >= 4) {
            const uint32_t next = UnitAt(in + 2);
            if (next >= 0xDC00u && next <= 0xDFFFu) {
                skip = 4;
            }
        }
        skip = skip < inLeft ? skip : inLeft;
        in += skip;
        inLeft -= skip;
    }
    if (usedDefault != nullptr) {
        *usedDefault = defaulted ? 1 : 0;
    }
    if (out.size() > static_cast<size_t>(INT32_MAX)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (multiByteLength == 0) {
        return static_cast<int>(out.size());
    }
    // Checked before the copy, so a buffer that is too small is left unchanged.
    if (out.size() > static_cast<size_t>(multiByteLength)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(multiByte, out.data(), out.size());
    return static_cast<int>(out.size());
}

namespace WinShim {

std::string AnsiCodePageName()
{
    {
        std::lock_guard<std::mutex> lock(OverrideMutex());
        if (!OverrideName().empty()) {
            // Returned by value, so the copy is made while the lock is still held.
            return OverrideName();
        }
    }
    return LocaleEncodingName();
}

// An empty name removes the override, and CP_ACP follows the environment's locale again.
void SetAnsiCodePageForTesting(const std::string& iconvName)
{
    std::lock_guard<std::mutex> lock(OverrideMutex());
    OverrideName() = iconvName;
}

}  // namespace WinShim
