// UTF-8 <-> UTF-16 (one code unit per wchar_t) for the shim's own use: account names and
// lines come from the system as UTF-8, the Windows calls speak UTF-16. Malformed input becomes
// U+FFFD. Stateless.
#pragma once

#include <string>

namespace wts {

std::wstring FromUtf8(const std::string& text);
std::string ToUtf8(const std::wstring& text);

}  // namespace wts
