/*
 * Translates a local account name into a 16-byte binary SID, and a binary SID into text. The
 * lookup splits off an optional machine name, resolves the account to its uid through the helpers
 * in LocalAccounts, and writes its outputs only once every check has passed. The text conversion
 * accepts SIDs of other authorities too, not just those built here. Its result is a malloc block
 * that the caller gives back through LocalFree.
 */
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "CallFailure.h"
#include "LocalAccounts.h"
#include "WideText.h"
#include "wtsapi/AccountSids.h"

namespace {

// Eight header bytes (revision, count, six of authority) plus two sub-authorities of four bytes
// each.
constexpr DWORD kSidBytes = 16;
constexpr unsigned char kUnixAccountAuthority = 22;
constexpr size_t kMaxSubAuthorities = 15;

}  // namespace

BOOL LookupAccountNameW(LPCWSTR lpSystemName, LPCWSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                        LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse)
{
    if ((lpSystemName != nullptr && lpSystemName[0] != L'\0') || lpAccountName == nullptr || cbSid == nullptr ||
        cchReferencedDomainName == nullptr) {
        wts::SetCallFailure(EINVAL);
        return FALSE;
    }
    const std::string host = wts::ShortHostName();
    std::string account = wts::ToUtf8(lpAccountName);
    const size_t slash = account.find('\\');
    if (slash != std::string::npos) {
        const std::string domain = account.substr(0, slash);
        // An empty machine part counts as this machine, so "\alice", ".\alice" and "alice" find
        // the same account.
        if (!domain.empty() && domain != "." && !wts::SameNameIgnoringCase(domain, host)) {
            wts::SetCallFailure(ENOENT);
            return FALSE;
        }
        account = account.substr(slash + 1);
    }
    const auto uid = wts::UidOfAccount(account);
    if (!uid) {
        wts::SetCallFailure(ENOENT);
        return FALSE;
    }
    const std::wstring domainName = wts::FromUtf8(host);
    // Both sizes are reported even if just one buffer falls short, so a single sizing call is
    // enough for the caller to allocate both.
    if (Sid == nullptr || *cbSid < kSidBytes || ReferencedDomainName == nullptr ||
        *cchReferencedDomainName < domainName.size() + 1) {
        *cbSid = kSidBytes;
        *cchReferencedDomainName = static_cast<DWORD>(domainName.size() + 1);
        wts::SetCallFailure(ERANGE);
        return FALSE;
    }
    // Revision 1, two sub-authorities, the authority with its low byte last, then sub-authority 1
    // with its low byte first. The last four bytes start as zero and take the uid.
    unsigned char sid[kSidBytes] = {1, 2, 0, 0, 0, 0, 0, kUnixAccountAuthority, 1, 0, 0, 0};
    const std::uint32_t id = static_cast<std::uint32_t>(*uid);
    // Low byte first, whatever the host's byte order: uid 1000 (0x3E8) is stored as E8 03 00 00.
    for (int i = 0; i < 4; ++i) {
        sid[12 + i] = static_cast<unsigned char>((id >> (8 * i)) & 0xFF);
    }
    std::memcpy(Sid, sid, kSidBytes);
    *cbSid = kSidBytes;
    std::memcpy(ReferencedDomainName, domainName.c_str(), (domainName.size() + 1) * sizeof(wchar_t));
    *cchReferencedDomainName = static_cast<DWORD>(domainName.size());
    if (peUse != nullptr) {
        *peUse = SidTypeUser;
    }
    return TRUE;
}

BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid)
{
    if (Sid == nullptr || StringSid == nullptr) {
        wts::SetCallFailure(EINVAL);
        return FALSE;
    }
    // No length comes with the SID, so the caller must guarantee 8 + 4 * count readable bytes; the
    // count is limited before any sub-authority is read.
    const auto* bytes = static_cast<const unsigned char*>(Sid);
    const size_t count = bytes[1];
    if (bytes[0] != 1 || count > kMaxSubAuthorities) {
        wts::SetCallFailure(EINVAL);
        return FALSE;
    }
    std::uint64_t authority = 0;
    // The authority is big-endian, so bytes 0 0 0 0 0 22 give 22; the sub-authorities below are
    // little-endian and are read from their highest byte down. A SID for uid 1000 comes out as
    // S-1-22-1-1000.
    for (int i = 2; i < 8; ++i) {
        authority = (authority << 8) | bytes[i];
    }
    std::wstring text = L"S-1-";
    if (authority >= (std::uint64_t {1} << 32)) {
        // Windows writes an authority that needs more than 32 bits in hexadecimal.
        wchar_t hex[20] = {};
        std::swprintf(hex, sizeof(hex) / sizeof(hex[0]), L"0x%012llX", static_cast<unsigned long long>(authority));
        text += hex;
    } else {
        text += std::to_wstring(authority);
    }
    for (size_t i = 0; i < count; ++i) {
        std::uint32_t sub = 0;
        for (int b = 3; b >= 0; --b) {
            sub = (sub << 8) | bytes[8 + 4 * i + static_cast<size_t>(b)];
        }
        text += L"-" + std::to_wstring(sub);
    }
    // Must stay a malloc allocation, because LocalFree releases it with free.
    auto* out = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    if (out == nullptr) {
        wts::SetCallFailure(ENOMEM);
        return FALSE;
    }
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    *StringSid = out;
    return TRUE;
}

HLOCAL LocalFree(HLOCAL hMem)
{
    std::free(hMem);
    return nullptr;
}
