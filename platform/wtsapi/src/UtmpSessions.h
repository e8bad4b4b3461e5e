// The sessions of the login records, in the records' order (see wtsapi/WtsSessions.h for how
// records become sessions). Thread-safety: stateless; reads the file afresh on every call.
#pragma once

#include <string>
#include <vector>

#include "wtsapi/WtsSessions.h"

namespace wts {

struct Session {
    DWORD id = 0;
    WTS_CONNECTSTATE_CLASS state = WTSConnected;
    bool atConsole = false;
    std::string user;  // empty for a login prompt
    std::string line;
};

// False when the records file cannot be read.
bool ReadSessions(std::vector<Session>& sessions);

// The first session with that id and a logged-on user, or nullptr.
const Session* FindUserSession(const std::vector<Session>& sessions, DWORD id);

}  // namespace wts
