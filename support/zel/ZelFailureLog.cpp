/*
 * Builds the text given to the logger; for GetRandomString's failed copy it reads strcpy_s
 * fail(Zel::GetRandomString).
 */
#include "ZelFailureLog.h"

#include <sstream>

#include "scribo/QvLogger.h"

namespace Zel {
namespace detail {

void LogFailure(const std::wstring& message, const wchar_t* qualifiedName)
{
    std::wostringstream stream;
    stream << message << L"(" << qualifiedName << L")";
    QvLogger::GetInstance()->Log(4, stream);
}

}  // namespace detail
}  // namespace Zel
