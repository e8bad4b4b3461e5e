#include "TextConversion.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

void AppendUtf16(std::wstring& out, char32_t code)
{
    if (code >= 0x10000) {
        code -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(code));
    }
}

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Decodes one character at text[pos] of a NUL-free UTF-8 text and advances pos. An
// ill-formed sequence gives U+FFFD and consumes its maximal well-formed prefix (at least one
// byte), so each malformed sequence becomes exactly one replacement character.
char32_t DecodeUtf8(const std::string& text, size_t end, size_t& pos)
{
    const unsigned char lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) {
        return lead;
    }
    size_t length = 0;
    char32_t code = 0;
    unsigned char low = 0x80;  // the allowed range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing beyond U+10FFFF
        }
    } else {
        return kReplacement;
    }
    for (size_t k = 1; k < length; ++k) {
        if (pos >= end) {
            return kReplacement;
        }
        const unsigned char byte = static_cast<unsigned char>(text[pos]);
        const bool inRange = k == 1 ? (byte >= low && byte <= high) : IsContinuation(byte);
        if (!inRange) {
            return kReplacement;
        }
        code = (code << 6) | (byte & 0x3F);
        ++pos;
    }
    return code;
}

}  // namespace

std::string WideToUtf8(const std::wstring& wide)
{
    const size_t end = wide.find(L'\0') == std::wstring::npos ? wide.size() : wide.find(L'\0');
    std::string out;
    out.reserve(end);
    for (size_t i = 0; i < end; ++i) {
        // An element above 0xFFFF (or a negative one) is no UTF-16 unit: it stands as U+FFFD
        // like a lone surrogate, never cut down to another, valid character.
        const char32_t unit = static_cast<char32_t>(wide[i]);
        if (unit > 0xFFFF) {
            AppendUtf8(out, kReplacement);
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < end) {
            const char32_t next = static_cast<char32_t>(wide[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? kReplacement : unit);
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& utf8)
{
    const size_t end = utf8.find('\0') == std::string::npos ? utf8.size() : utf8.find('\0');
    std::wstring out;
    out.reserve(end);
    for (size_t pos = 0; pos < end;) {
        AppendUtf16(out, DecodeUtf8(utf8, end, pos));
    }
    return out;
}
