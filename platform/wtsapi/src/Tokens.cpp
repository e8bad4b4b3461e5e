/*
 * Answers the Windows token, impersonation and account-name calls from a token table and one
 * account name per thread. Impersonating copies the account out of the token's entry, so
 * GetUserNameExW no longer needs the token, and closing it does not end the impersonation. The
 * table is shared by all threads under its mutex, while an impersonation affects just the calling
 * thread and lasts there until RevertToSelf or the next impersonation.
 */
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>

#include "CallFailure.h"
#include "LocalAccounts.h"
#include "TokenTable.h"
#include "WideText.h"
#include "wtsapi/UserTokens.h"

namespace wts {

namespace {

struct Token {
    std::string account;
};

std::mutex tokensMutex;
std::unordered_map<HANDLE, std::unique_ptr<Token>> tokens;

// The account the calling thread impersonates, if any.
thread_local std::optional<std::string> impersonated;

}  // namespace

HANDLE OpenToken(const std::string& account)
{
    std::unique_ptr<Token> token(new (std::nothrow) Token {account});
    if (!token) {
        return nullptr;
    }
    // Taken before the move below empties token. The entry itself stays at this address when the
    // map rehashes, because the map holds just the pointer.
    HANDLE handle = token.get();
    std::lock_guard<std::mutex> lock(tokensMutex);
    tokens.emplace(handle, std::move(token));
    return handle;
}

std::optional<std::string> TokenAccount(HANDLE token)
{
    std::lock_guard<std::mutex> lock(tokensMutex);
    const auto it = tokens.find(token);
    if (it == tokens.end()) {
        return std::nullopt;
    }
    return it->second->account;
}

bool CloseToken(HANDLE token)
{
    std::lock_guard<std::mutex> lock(tokensMutex);
    return tokens.erase(token) == 1;
}

}  // namespace wts

BOOL ImpersonateLoggedOnUser(HANDLE hToken)
{
    const auto account = wts::TokenAccount(hToken);
    if (!account) {
        wts::SetCallFailure(EBADF);
        return FALSE;
    }
    wts::impersonated = *account;
    return TRUE;
}

BOOL RevertToSelf()
{
    wts::impersonated.reset();
    return TRUE;
}

BOOL CloseHandle(HANDLE hObject)
{
    if (!wts::CloseToken(hObject)) {
        wts::SetCallFailure(EBADF);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT NameFormat, LPWSTR lpNameBuffer, PULONG nSize)
{
    if (NameFormat != NameSamCompatible || nSize == nullptr) {
        wts::SetCallFailure(EINVAL);
        return FALSE;
    }
    const std::string account = wts::impersonated ? *wts::impersonated : wts::ProcessAccount();
    if (account.empty()) {
        wts::SetCallFailure(ENOENT);
        return FALSE;
    }
    const std::wstring name = wts::FromUtf8(wts::ShortHostName() + "\\" + account);
    // The size counts the NUL on failure but not on success: for the 8 units of HOST\ann a buffer
    // of 8 is refused and 9 is stored, while a buffer of 9 is filled and 8 is stored.
    if (lpNameBuffer == nullptr || *nSize < name.size() + 1) {
        *nSize = static_cast<ULONG>(name.size() + 1);
        wts::SetCallFailure(ERANGE);
        return FALSE;
    }
    std::memcpy(lpNameBuffer, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    *nSize = static_cast<ULONG>(name.size());
    return TRUE;
}
