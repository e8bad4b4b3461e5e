/*
 * Passes the shim's text conversions on to Utf8ToWide and WideToUtf8.
 */
#include "WideText.h"

#include "TextConversion.h"

namespace wts {

std::wstring FromUtf8(const std::string& text)
{
    return Utf8ToWide(text);
}

std::string ToUtf8(const std::wstring& text)
{
    return WideToUtf8(text);
}

}  // namespace wts
