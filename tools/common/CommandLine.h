// The command-line rules that every tool around the library follows, in one place: options
// before operands, "--" ends the options, "-h"/"--help" asks for the usage, an option's value
// follows it ("--timeout 500") or is joined to it ("--timeout=500"), numbers are taken whole
// and in range, and every mistake is one line naming the option and what is wrong with it.
//
// A tool declares its options in a table and hands the arguments after the program name to
// ParseCommandLine; the result says whether to print the usage, to refuse the command line
// (exit status kExitUsage) or to go on with the operands.
//
// Thread-safety: none needed; a tool parses once, on its main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace toolcli {

// The status of a command line that the tool refuses.
constexpr int kExitUsage = 2;

struct Option {
    const char* name;       // "--timeout"
    const char* valueName;  // "MS"; nullptr for an option without a value
    // Takes the option's value (empty for one without a value); false with `problem` set
    // ("is not a whole number", ...) refuses the command line.
    std::function<bool(const std::string& value, std::string& problem)> take;
};

enum class Outcome { Run, Help, Refused };

struct ParseResult {
    Outcome outcome = Outcome::Run;
    std::vector<std::string> operands;
    std::string error;  // for Refused: one line without the program's name
};

// With `optionsAnywhere`, options may also follow operands (until "--"); otherwise the first
// operand ends the options, so that operands such as a JSON text may begin with "-".
ParseResult ParseCommandLine(const std::vector<std::string>& args, const std::vector<Option>& options,
                             bool optionsAnywhere = false);

// A whole number in [min, max]: decimal with an optional '-', or hexadecimal after "0x"
// (no octal: "010" is ten). False with `problem` set otherwise.
bool ParseInteger(const std::string& text, int64_t min, int64_t max, int64_t& value, std::string& problem);

// Option handlers for the common cases: a number in range stored into `target`, a text.
template <typename T>
std::function<bool(const std::string&, std::string&)> IntegerInto(T& target, int64_t min, int64_t max)
{
    return [&target, min, max](const std::string& value, std::string& problem) {
        int64_t parsed = 0;
        if (!ParseInteger(value, min, max, parsed, problem)) {
            return false;
        }
        target = static_cast<T>(parsed);
        return true;
    };
}
std::function<bool(const std::string&, std::string&)> TextInto(std::string& target);

// Prints "<program>: <error>" and a pointer to --help on stderr; returns kExitUsage.
int RefuseCommandLine(const char* program, const std::string& error);

// Ends the process with `status` once stdout and stderr are flushed, without the exit-time
// steps of the libraries it is linked with: a tool that only printed its usage or refused its
// command line never started the library, so nothing of the library may be logged after it.
[[noreturn]] void ExitQuietly(int status);

}  // namespace toolcli
