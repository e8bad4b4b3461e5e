// The command of dm-regwrite: its arguments, and the writing of one device key with its
// values into the registry stand-in (below HKEY_USERS and a user's SID text), where the
// device data manager's start-up import will find it.
//
// Not thread-safe by design: a command runs once per process, on its main thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace regwrite {

enum class Target { None, CastingDevice, PairPhone };

struct Request {
    bool help = false;
    Target target = Target::None;
    std::wstring keyName;  // the casting device's sub-key name
    std::wstring sid;      // empty: the interactive user's, else the process user's
    std::vector<std::pair<std::wstring, std::wstring>> texts;
    std::vector<std::pair<std::wstring, uint32_t>> numbers;
    bool hasMac = false;
    uint64_t mac = 0;
    // A casting device gets "Summary" = its sub-key name unless told otherwise, since the
    // import deletes a sub-key by the summary it holds.
    bool defaultSummary = true;
    bool hasAuthorState = false;
    uint32_t authorState = 0;
};

// Exit codes of the command.
constexpr int kExitOk = 0;
constexpr int kExitWriteFailed = 1;
constexpr int kExitUsage = 2;

const char* Usage();

// Fills request from the arguments after the program name; false with error set when they do
// not form one command.
bool ParseArgs(const std::vector<std::string>& args, Request& request, std::string& error);

// The SID text the key goes below: given, else the interactive user's as the session lookup
// finds it, else the process user's "S-1-22-1-<uid>".
std::wstring ResolveSid(const std::wstring& given);

// Writes what request asks for and reports each key written on out, failures on err.
int Run(const Request& request, std::ostream& out, std::ostream& err);

}  // namespace regwrite
