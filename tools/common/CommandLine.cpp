#include "CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "TerminalText.h"

namespace toolcli {

namespace {

const Option* FindOption(const std::vector<Option>& options, const std::string& name)
{
    for (const auto& option : options) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

// Shown inside quotes in an error line: a value can hold anything.
std::string Shown(const std::string& text)
{
    constexpr size_t kShownBytes = 64;
    const std::string shown = EscapeForTerminal(text.substr(0, kShownBytes));
    return text.size() > kShownBytes ? shown + "..." : shown;
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args, const std::vector<Option>& options,
                             bool optionsAnywhere)
{
    ParseResult result;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            result.operands.push_back(arg);
            optionsEnded = optionsEnded || !optionsAnywhere;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            result.outcome = Outcome::Help;
            return result;
        }
        const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        const Option* option = FindOption(options, name);
        if (option == nullptr) {
            result.outcome = Outcome::Refused;
            result.error = "unknown option " + Shown(name);
            return result;
        }
        std::string value;
        if (option->valueName == nullptr) {
            if (equals != std::string::npos) {
                result.outcome = Outcome::Refused;
                result.error = "option " + name + " takes no value";
                return result;
            }
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            result.outcome = Outcome::Refused;
            result.error = "option " + name + " needs a value (" + option->valueName + ")";
            return result;
        }
        std::string problem;
        if (!option->take(value, problem)) {
            result.outcome = Outcome::Refused;
            result.error = "option " + name + ": '" + Shown(value) + "' " + problem;
            return result;
        }
    }
    return result;
}

bool ParseInteger(const std::string& text, int64_t min, int64_t max, int64_t& value, std::string& problem)
{
    const std::string range = "(" + std::to_string(min) + " to " + std::to_string(max) + ")";
    size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    at += negative ? 1 : 0;
    int base = 10;
    if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
        base = 16;
        at += 2;
    }
    if (at >= text.size()) {
        problem = "is not a whole number";
        return false;
    }
    // Gathered as a magnitude that stops growing once it is out of every range.
    constexpr uint64_t kCeiling = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
    uint64_t magnitude = 0;
    bool tooLarge = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            problem = "is not a whole number";
            return false;
        }
        if (!tooLarge) {
            magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
            tooLarge = magnitude > kCeiling;
        }
    }
    if (tooLarge || (!negative && magnitude == kCeiling)) {
        problem = "is out of range " + range;
        return false;
    }
    const int64_t parsed =
        negative ? (magnitude == kCeiling ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude))
                 : static_cast<int64_t>(magnitude);
    if (parsed < min || parsed > max) {
        problem = "is out of range " + range;
        return false;
    }
    value = parsed;
    return true;
}

std::function<bool(const std::string&, std::string&)> TextInto(std::string& target)
{
    return [&target](const std::string& value, std::string&) {
        target = value;
        return true;
    };
}

int RefuseCommandLine(const char* program, const std::string& error)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for the usage.\n", program, error.c_str(), program);
    return kExitUsage;
}

void ExitQuietly(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace toolcli
