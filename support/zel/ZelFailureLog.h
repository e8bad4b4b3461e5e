// The utility failure log: one wide stream per failure holding the message, "(", the
// function's qualified name and ")", handed to the stream logger at level 4.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <string>

namespace Zel {
namespace detail {

void LogFailure(const std::wstring& message, const wchar_t* qualifiedName);

}  // namespace detail
}  // namespace Zel
