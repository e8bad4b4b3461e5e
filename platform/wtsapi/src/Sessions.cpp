/*
 * Serves the session calls from a list that each call reads afresh through ReadSessions, so two
 * calls in a row may see different sessions. Enumeration copies that list into one heap block for
 * the caller, while the token call finds the session's user and opens a token for that name. The
 * Boolean calls set their outputs last, after everything that can fail.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CallFailure.h"
#include "TokenTable.h"
#include "UtmpSessions.h"
#include "WideText.h"
#include "wtsapi/WtsSessions.h"

DWORD WTSGetActiveConsoleSessionId()
{
    std::vector<wts::Session> sessions;
    if (!wts::ReadSessions(sessions)) {
        return kWtsNoConsoleSession;
    }
    // Remembers the first console session without a user while the scan goes on, because a
    // logged-on user later in the list still wins: a prompt with id 10 followed by a user with id
    // 20 gives 20.
    const wts::Session* prompt = nullptr;
    for (const auto& session : sessions) {
        if (!session.atConsole) {
            continue;
        }
        if (session.state == WTSActive) {
            return session.id;
        }
        if (prompt == nullptr) {
            prompt = &session;
        }
    }
    return prompt != nullptr ? prompt->id : kWtsNoConsoleSession;
}

BOOL WTSEnumerateSessionsW(HANDLE hServer, DWORD Reserved, DWORD Version, PWTS_SESSION_INFOW* ppSessionInfo,
                           DWORD* pCount)
{
    if (hServer != WTS_CURRENT_SERVER_HANDLE || Reserved != 0 || Version != 1 || ppSessionInfo == nullptr ||
        pCount == nullptr) {
        wts::SetCallFailure(EINVAL);
        return FALSE;
    }
    std::vector<wts::Session> sessions;
    if (!wts::ReadSessions(sessions)) {
        wts::SetCallFailure(ENOENT);
        return FALSE;
    }
    // One block: the entries, then their NUL-terminated station names.
    std::vector<std::wstring> names;
    size_t nameUnits = 0;
    for (const auto& session : sessions) {
        names.push_back(session.atConsole ? L"Console" : wts::FromUtf8(session.line));
        nameUnits += names.back().size() + 1;
    }
    const size_t entryBytes = sessions.size() * sizeof(WTS_SESSION_INFOW);
    // The extra byte keeps the size above zero when there are no sessions, since malloc(0) may
    // return null and would look like a lack of memory. With 24-byte entries and 4-byte wchar_t,
    // sessions named "Console" and "pts/3" take 48 + 14 * 4 + 1 = 105 bytes.
    void* block = std::malloc(entryBytes + nameUnits * sizeof(wchar_t) + 1);
    if (block == nullptr) {
        wts::SetCallFailure(ENOMEM);
        return FALSE;
    }
    auto* entries = static_cast<WTS_SESSION_INFOW*>(block);
    auto* text = reinterpret_cast<wchar_t*>(static_cast<char*>(block) + entryBytes);
    // Each station name pointer refers to the tail of the same block, so the names live exactly as
    // long as the entries and must not be freed on their own.
    for (size_t i = 0; i < sessions.size(); ++i) {
        std::memcpy(text, names[i].c_str(), (names[i].size() + 1) * sizeof(wchar_t));
        entries[i].SessionId = sessions[i].id;
        entries[i].pWinStationName = text;
        entries[i].State = sessions[i].state;
        text += names[i].size() + 1;
    }
    *ppSessionInfo = entries;
    *pCount = static_cast<DWORD>(sessions.size());
    return TRUE;
}

void WTSFreeMemory(PVOID pMemory)
{
    // Matches the malloc in WTSEnumerateSessionsW; one free releases entries and names together.
    std::free(pMemory);
}

BOOL WTSQueryUserToken(ULONG SessionId, PHANDLE phToken)
{
    if (phToken == nullptr) {
        wts::SetCallFailure(EINVAL);
        return FALSE;
    }
    std::vector<wts::Session> sessions;
    if (!wts::ReadSessions(sessions)) {
        wts::SetCallFailure(ENOENT);
        return FALSE;
    }
    // A missing session and one with nobody logged on both end in ENOENT, so the caller cannot
    // tell them apart by the code.
    const wts::Session* session = wts::FindUserSession(sessions, SessionId);
    if (session == nullptr) {
        wts::SetCallFailure(ENOENT);
        return FALSE;
    }
    HANDLE token = wts::OpenToken(session->user);
    if (token == nullptr) {
        wts::SetCallFailure(ENOMEM);
        return FALSE;
    }
    *phToken = token;
    return TRUE;
}
