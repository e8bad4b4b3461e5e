/*
 * Turns the binary login records of a utmp file into a list of sessions. ReadSessions goes through
 * the fixed-size records in file order, keeps logged-on users and login prompts, and replaces the
 * caller's list only if no read failed. FindUserSession returns a pointer into the list it was
 * given, so that list must outlive the pointer and stay unchanged meanwhile.
 */
#include "UtmpSessions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utmpx.h>

#include "unique_fd/UniqueFd.h"

namespace wts {

namespace {

constexpr const char* kSystemRecords = "/var/run/utmp";
constexpr size_t kMaxRecords = 65536;

std::string RecordsPath()
{
    const char* path = std::getenv("WTS_UTMP_PATH");
    return (path != nullptr && path[0] != '\0') ? path : kSystemRecords;
}

// A utmpx text field has no terminating NUL when its text fills the whole array, so the search for
// the end is bounded by N.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    return std::string(field, ::strnlen(field, N));
}

// For example, tty1 and :0 are console lines, while ttyS0 and pts/0 are not. A bare "tty" fails
// the length test, as at least one digit must follow.
bool IsConsoleLine(const std::string& line)
{
    if (line == "console" || (!line.empty() && line[0] == ':')) {
        return true;
    }
    if (line.size() <= 3 || line.compare(0, 3, "tty") != 0) {
        return false;
    }
    for (size_t i = 3; i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ReadSessions(std::vector<Session>& sessions)
{
    const sysfd::UniqueFd fd(::open(RecordsPath().c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return false;
    }
    std::vector<Session> found;
    bool ok = true;
    for (size_t count = 0; count < kMaxRecords; ++count) {
        utmpx record {};
        size_t have = 0;
        // One read may deliver less than a whole record, so the loop continues at the offset
        // reached and repeats a read that a signal interrupted.
        while (have < sizeof(record)) {
            const ssize_t n = ::read(fd.Get(), reinterpret_cast<char*>(&record) + have, sizeof(record) - have);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // Zero bytes are the end of the file and keep ok true; a negative count is a read
                // error, which later discards the sessions found so far.
                ok = n == 0;
                break;
            }
            have += static_cast<size_t>(n);
        }
        if (have < sizeof(record)) {
            break;  // end of file, or a record cut short there
        }
        if (record.ut_type != USER_PROCESS && record.ut_type != LOGIN_PROCESS) {
            continue;
        }
        Session session;
        session.id = static_cast<DWORD>(static_cast<unsigned int>(record.ut_pid));
        session.line = FieldText(record.ut_line);
        session.atConsole = IsConsoleLine(session.line);
        if (record.ut_type == USER_PROCESS) {
            session.user = FieldText(record.ut_user);
            if (session.user.empty()) {
                continue;  // a logon without a user is no usable record
            }
            session.state = WTSActive;
        } else {
            session.state = WTSConnected;
        }
        found.push_back(std::move(session));
    }
    if (!ok) {
        return false;
    }
    sessions = std::move(found);
    return true;
}

const Session* FindUserSession(const std::vector<Session>& sessions, DWORD id)
{
    for (const auto& session : sessions) {
        if (session.id == id && session.state == WTSActive) {
            return &session;
        }
    }
    return nullptr;
}

}  // namespace wts
