// The command-line rules and the terminal-safe printing that every tool shares.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "TerminalText.h"

namespace {

struct IntegerCase {
    const char* text;
    int64_t min;
    int64_t max;
    bool accepted;
    int64_t value;        // when accepted
    const char* problem;  // when refused
};

TEST(ParseIntegerTest, TakesWholeNumbersInRangeOnly)
{
    constexpr int64_t kLow = std::numeric_limits<int64_t>::min();
    constexpr int64_t kHigh = std::numeric_limits<int64_t>::max();
    const std::vector<IntegerCase> cases {
        {"0", 0, 10, true, 0, ""},
        {"10", 0, 10, true, 10, ""},
        {"010", 0, 100, true, 10, ""},  // no octal
        {"0x1f", 0, 100, true, 31, ""},
        {"0XFF", 0, 1000, true, 255, ""},
        {"-5", -10, 10, true, -5, ""},
        {"-0x10", -100, 0, true, -16, ""},
        {"9223372036854775807", kLow, kHigh, true, kHigh, ""},
        {"-9223372036854775808", kLow, kHigh, true, kLow, ""},
        {"9223372036854775808", kLow, kHigh, false, 0, "is out of range (-9223372036854775808 to 9223372036854775807)"},
        {"99999999999999999999999999", 0, 10, false, 0, "is out of range (0 to 10)"},
        {"11", 0, 10, false, 0, "is out of range (0 to 10)"},
        {"-1", 0, 10, false, 0, "is out of range (0 to 10)"},
        {"", 0, 10, false, 0, "is not a whole number"},
        {"-", 0, 10, false, 0, "is not a whole number"},
        {"0x", 0, 10, false, 0, "is not a whole number"},
        {"abc", 0, 10, false, 0, "is not a whole number"},
        {"12abc", 0, 100, false, 0, "is not a whole number"},
        {"+5", 0, 10, false, 0, "is not a whole number"},
        {" 5", 0, 10, false, 0, "is not a whole number"},
        {"5 ", 0, 10, false, 0, "is not a whole number"},
        {"1.5", 0, 10, false, 0, "is not a whole number"},
        {"0xg", 0, 10, false, 0, "is not a whole number"},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t value = 77;
        std::string problem;
        EXPECT_EQ(toolcli::ParseInteger(c.text, c.min, c.max, value, problem), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(value, 77);
            EXPECT_EQ(problem, c.problem);
        }
    }
}

TEST(ParseCommandLineTest, OptionsValuesHelpAndTheEndOfOptions)
{
    int timeout = 0;
    bool verbose = false;
    const std::vector<toolcli::Option> options {
        {"--timeout", "MS", toolcli::IntegerInto(timeout, 0, 1000)},
        {"--verbose", nullptr, [&verbose](const std::string&, std::string&) { return verbose = true; }},
    };
    using Args = std::vector<std::string>;

    toolcli::ParseResult result = toolcli::ParseCommandLine(Args {"--timeout", "5", "--verbose", "set", "-x"}, options);
    EXPECT_EQ(result.outcome, toolcli::Outcome::Run);
    EXPECT_EQ(timeout, 5);
    EXPECT_TRUE(verbose);
    // The first operand ends the options.
    EXPECT_EQ(result.operands, (Args {"set", "-x"}));

    result = toolcli::ParseCommandLine(Args {"--timeout=7", "--", "--verbose", "-"}, options);
    EXPECT_EQ(result.outcome, toolcli::Outcome::Run);
    EXPECT_EQ(timeout, 7);
    EXPECT_EQ(result.operands, (Args {"--verbose", "-"}));

    result = toolcli::ParseCommandLine(Args {"a", "--timeout", "9"}, options, true);
    EXPECT_EQ(timeout, 9);
    EXPECT_EQ(result.operands, (Args {"a"}));

    for (const Args& help : {Args {"-h"}, Args {"--help"}, Args {"--timeout", "1", "--help", "--bogus"}}) {
        EXPECT_EQ(toolcli::ParseCommandLine(help, options).outcome, toolcli::Outcome::Help);
    }

    struct Refusal {
        Args args;
        const char* error;
    };
    const std::vector<Refusal> refusals {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus=1"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"--timeout"}, "option --timeout needs a value (MS)"},
        {{"--timeout", "abc"}, "option --timeout: 'abc' is not a whole number"},
        {{"--timeout=2000"}, "option --timeout: '2000' is out of range (0 to 1000)"},
        {{"--verbose=yes"}, "option --verbose takes no value"},
        {{"--\x1b[2J"}, "unknown option --\\x1b[2J"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.error);
        result = toolcli::ParseCommandLine(refusal.args, options);
        EXPECT_EQ(result.outcome, toolcli::Outcome::Refused);
        EXPECT_EQ(result.error, refusal.error);
    }
}

TEST(EscapeForTerminalTest, ControlsAndBrokenUtf8AreShownAsEscapes)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        {"plain {\"a\":\"b\\\\c\"}", "plain {\"a\":\"b\\\\c\"}"},
        {"\x1b[31m", "\\x1b[31m"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x7f", "\\x7f"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},                          // C1 control sequence introducer
        {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},  // no-break space, é
        {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"\xe2\x82", "\\xe2\\x82"},                    // cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(toolcli::EscapeForTerminal(c.first), c.second);
    }
}

}  // namespace
