/*
 * Checks the Zel number parsers on narrow and wide text, mostly with tables of literals that
 * TextOf turns into the string type under test. The StoiS, StollS and StoullS tests cover the
 * conversions that return a bool and write through a reference. The StringTo...Def tests cover the
 * callers that give back a default instead. LogCapture objects collect the messages logged while
 * they are in scope, so a table loop that checks messages makes a fresh one for each row. Results
 * and messages are checked together, because a refusal for bad text is logged while a refusal for
 * a narrow range is silent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TextOf.h"
#include "ZelNumberParse.h"

namespace {

using Lines = std::vector<std::string>;

// The fixture holds no state. It is a template only so that each TYPED_TEST body runs once for
// each string type in NarrowAndWide, with TypeParam naming that type.
template <typename S>
class ZelNumberParse : public ::testing::Test {
};
TYPED_TEST_SUITE(ZelNumberParse, NarrowAndWide);

// Shared by the StoiS and StollS tables, so value is a long long that can also hold the 64-bit
// limits. The value and index columns are read only when ok is true, and log only when it is
// false, which is why refused rows carry zeros and accepted rows a nullptr.
struct StoiCase {
    const char* text;
    int base;
    bool ok;
    long long value;
    size_t index;
    const char* log;
};

TYPED_TEST(ZelNumberParse, StoiS)
{
    // The index counts the units consumed, leading spaces and sign included: "  42abc" stops at 4
    // after two spaces and two digits, and "-2147483648" gives 11. Base 0 lets the prefix choose,
    // so "0x1A" is 1*16+10 = 26 and "017" is 1*8+7 = 15. Base 36 makes "zz" 35*36+35 = 1295, while
    // base 1 is refused as an invalid argument.
    const StoiCase cases[] = {
        {"", 10, false, 0, 0, "stoi exception: invalid stoi argument(Zel::StoiS)"},
        {"  42abc", 10, true, 42, 4, nullptr},
        {"2147483647", 10, true, 2147483647, 10, nullptr},
        {"-2147483648", 10, true, -2147483648LL, 11, nullptr},
        {"2147483648", 10, false, 0, 0, "stoi exception: stoi argument out of range(Zel::StoiS)"},
        {"-2147483649", 10, false, 0, 0, "stoi exception: stoi argument out of range(Zel::StoiS)"},
        {"99999999999999999999", 10, false, 0, 0, "stoi exception: stoi argument out of range(Zel::StoiS)"},
        {"ff", 16, true, 255, 2, nullptr},
        {"0x1A", 0, true, 26, 4, nullptr},
        {"017", 0, true, 15, 3, nullptr},
        {"+7", 10, true, 7, 2, nullptr},
        {"abc", 10, false, 0, 0, "stoi exception: invalid stoi argument(Zel::StoiS)"},
        {"  ", 10, false, 0, 0, "stoi exception: invalid stoi argument(Zel::StoiS)"},
        {"12", 1, false, 0, 0, "stoi exception: invalid stoi argument(Zel::StoiS)"},
        {"zz", 36, true, 1295, 2, nullptr},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // Neither start value is an expected result in the table, so a refused conversion that
        // still wrote to value or index would be noticed below.
        int value = -99;
        size_t index = 1234;
        EXPECT_EQ(Zel::StoiS(TextOf<TypeParam>(c.text), value, c.base, &index), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(index, c.index) << c.text;
            EXPECT_TRUE(log.Messages().empty()) << c.text;
        } else {
            EXPECT_EQ(value, -99) << c.text;
            EXPECT_EQ(index, 1234u) << c.text;
            EXPECT_EQ(log.Messages(), Lines {c.log}) << c.text;
            EXPECT_EQ(log.Lines().at(0).level, 4);
        }
    }
    // A null index pointer is accepted when the caller does not need the position.
    int value = 0;
    EXPECT_TRUE(Zel::StoiS(TextOf<TypeParam>("5"), value, 10, nullptr));
    EXPECT_EQ(value, 5);
}

TYPED_TEST(ZelNumberParse, StollS)
{
    // The two limits and the first number past the upper one mark the 64-bit range. In "
    // 2147483648 " the index is 11, one leading space plus ten digits, because the trailing space
    // is not consumed. A lone sign before a letter counts as invalid, not as zero.
    const StoiCase cases[] = {
        {"", 10, false, 0, 0, "stoll exception: invalid stoll argument(Zel::StollS)"},
        {"9223372036854775807", 10, true, INT64_MAX, 19, nullptr},
        {"-9223372036854775808", 10, true, INT64_MIN, 20, nullptr},
        {"9223372036854775808", 10, false, 0, 0, "stoll exception: stoll argument out of range(Zel::StollS)"},
        {" 2147483648 ", 10, true, 2147483648LL, 11, nullptr},
        {"-x", 10, false, 0, 0, "stoll exception: invalid stoll argument(Zel::StollS)"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        long long value = -99;
        size_t index = 1234;
        EXPECT_EQ(Zel::StollS(TextOf<TypeParam>(c.text), value, c.base, &index), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(index, c.index) << c.text;
            EXPECT_TRUE(log.Messages().empty()) << c.text;
        } else {
            EXPECT_EQ(value, -99) << c.text;
            EXPECT_EQ(index, 1234u) << c.text;
            EXPECT_EQ(log.Messages(), Lines {c.log}) << c.text;
        }
    }
}

TYPED_TEST(ZelNumberParse, StoullS)
{
    struct Case {
        const char* text;
        bool ok;
        unsigned long long value;
        const char* log;
    };
    // 18446744073709551616 is 2^64, one more than fits. "-1" is accepted and wraps to the largest
    // value, since the standard unsigned conversion negates in unsigned arithmetic instead of
    // refusing the sign. These messages have no "exception:" part, unlike those of the two signed
    // conversions.
    const Case cases[] = {
        {"", false, 0, "invalid stoull argument(Zel::StoullS)"},
        {"18446744073709551615", true, UINT64_MAX, nullptr},
        {"18446744073709551616", false, 0, "stoull argument out of range(Zel::StoullS)"},
        {"-1", true, UINT64_MAX, nullptr},
        {"42", true, 42, nullptr},
    };
    for (const auto& c : cases) {
        LogCapture log;
        unsigned long long value = 99;
        EXPECT_EQ(Zel::StoullS(TextOf<TypeParam>(c.text), value, 10, nullptr), c.ok) << c.text;
        // On refusal the start value 99 must still be there.
        EXPECT_EQ(value, c.ok ? c.value : 99u) << c.text;
        EXPECT_EQ(log.Messages(), c.log == nullptr ? Lines {} : Lines {c.log}) << c.text;
    }
}

// One row: what each typed parser answers for the text, with 7 as the default (meaning "the
// default came back" where the text is not 7).
struct TypedCase {
    const char* text;
    int64_t int8;
    int64_t uint8;
    int64_t int16;
    int64_t uint16;
    int64_t int32;
    int64_t uint32;
    int64_t int64;
    uint64_t uint64;
};

// It must be a constant expression: the calls below write int8_t {D} and the like, and brace
// initialization from an int64_t compiles only when the value is known to fit.
constexpr int64_t D = 7;

TYPED_TEST(ZelNumberParse, TypedParsersAcceptTheirRanges)
{
    // Rows sit on both sides of each limit. A plain cast would turn "300" into 44 for uint8, so 7
    // in that column shows that the range is checked before narrowing. "-1" gives the default for
    // the unsigned types up to 32 bits but wraps to UINT64_MAX for uint64. The uint32 column
    // accepts values up to 2147483647 and expects the default from 2147483648 on.
    const TypedCase cases[] = {
        {"0", 0, 0, 0, 0, 0, 0, 0, 0},
        {"127", 127, 127, 127, 127, 127, 127, 127, 127},
        {"128", D, 128, 128, 128, 128, 128, 128, 128},
        {"-128", -128, D, -128, D, -128, D, -128, static_cast<uint64_t>(-128)},
        {"-129", D, D, -129, D, -129, D, -129, static_cast<uint64_t>(-129)},
        {"255", D, 255, 255, 255, 255, 255, 255, 255},
        {"256", D, D, 256, 256, 256, 256, 256, 256},
        {"300", D, D, 300, 300, 300, 300, 300, 300},
        {"-1", -1, D, -1, D, -1, D, -1, UINT64_MAX},
        {"32767", D, D, 32767, 32767, 32767, 32767, 32767, 32767},
        {"32768", D, D, D, 32768, 32768, 32768, 32768, 32768},
        {"-32768", D, D, -32768, D, -32768, D, -32768, static_cast<uint64_t>(-32768)},
        {"65535", D, D, D, 65535, 65535, 65535, 65535, 65535},
        {"65536", D, D, D, D, 65536, 65536, 65536, 65536},
        {"2147483647", D, D, D, D, 2147483647, 2147483647, 2147483647, 2147483647},
        {"2147483648", D, D, D, D, D, D, 2147483648LL, 2147483648ULL},
        {"-2147483648", D, D, D, D, INT32_MIN, D, INT32_MIN, static_cast<uint64_t>(-2147483648LL)},
        {"4294967295", D, D, D, D, D, D, 4294967295LL, 4294967295ULL},
        {"9223372036854775807", D, D, D, D, D, D, INT64_MAX, 9223372036854775807ULL},
        {"18446744073709551615", D, D, D, D, D, D, D, UINT64_MAX},
        {"", D, D, D, D, D, D, D, D},
        {"x1", D, D, D, D, D, D, D, D},
    };
    for (const auto& c : cases) {
        const TypeParam text = TextOf<TypeParam>(c.text);
        EXPECT_EQ(Zel::StringToInt8Def(text, int8_t {D}, 10, nullptr), c.int8) << c.text;
        EXPECT_EQ(Zel::StringToUint8Def(text, uint8_t {D}, 10, nullptr), c.uint8) << c.text;
        EXPECT_EQ(Zel::StringToInt16Def(text, int16_t {D}, 10, nullptr), c.int16) << c.text;
        EXPECT_EQ(Zel::StringToUint16Def(text, uint16_t {D}, 10, nullptr), c.uint16) << c.text;
        EXPECT_EQ(Zel::StringToInt32Def(text, int32_t {D}, 10, nullptr), c.int32) << c.text;
        EXPECT_EQ(Zel::StringToUint32Def(text, uint32_t {D}, 10, nullptr), c.uint32) << c.text;
        EXPECT_EQ(Zel::StringToInt64Def(text, int64_t {D}, 10, nullptr), c.int64) << c.text;
        EXPECT_EQ(Zel::StringToUint64Def(text, uint64_t {D}, 10, nullptr), c.uint64) << c.text;
    }
}

TYPED_TEST(ZelNumberParse, RangeRefusalIsSilentAndSetsTheIndex)
{
    // One capture spans the whole test, so the check for silence has to come before the calls with
    // empty text, which do log.
    LogCapture log;
    size_t index = 0;
    // The index becomes 3 although the default is returned: the text converts to 300 first, and
    // only then does the narrower range refuse it.
    EXPECT_EQ(Zel::StringToUint8Def(TextOf<TypeParam>("300"), uint8_t {9}, 10, &index), 9);
    EXPECT_EQ(index, 3u);
    // Cleared so that the 3 left by the previous call cannot satisfy the next check.
    index = 0;
    EXPECT_EQ(Zel::StringToInt8Def(TextOf<TypeParam>("300"), int8_t {-9}, 10, &index), -9);
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(Zel::StringToInt32Def(TextOf<TypeParam>("2147483648"), int32_t {1}, 10, nullptr), 1);
    EXPECT_EQ(Zel::StringToUint32Def(TextOf<TypeParam>("2147483648"), uint32_t {1}, 10, nullptr), 1u);
    EXPECT_TRUE(log.Messages().empty());
    // A text that is no number is logged once, by the conversion underneath.
    EXPECT_EQ(Zel::StringToInt16Def(TextOf<TypeParam>(""), int16_t {3}, 10, nullptr), 3);
    EXPECT_EQ(Zel::StringToUint32Def(TextOf<TypeParam>(""), uint32_t {3}, 10, nullptr), 3u);
    EXPECT_EQ(Zel::StringToUint64Def(TextOf<TypeParam>(""), uint64_t {3}, 10, nullptr), 3u);
    // The messages come in call order and reveal the conversion behind each parser: int16 goes
    // through StoiS, uint32 through StollS and uint64 through StoullS.
    EXPECT_EQ(log.Messages(), (Lines {"stoi exception: invalid stoi argument(Zel::StoiS)",
                                      "stoll exception: invalid stoll argument(Zel::StollS)",
                                      "invalid stoull argument(Zel::StoullS)"}));
}

TYPED_TEST(ZelNumberParse, BasesReachTheConversion)
{
    size_t index = 0;
    EXPECT_EQ(Zel::StringToUint8Def(TextOf<TypeParam>("ff"), uint8_t {0}, 16, &index), 255);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(Zel::StringToInt32Def(TextOf<TypeParam>("0x1A"), int32_t {0}, 0, &index), 26);
    EXPECT_EQ(index, 4u);
    // Binary 101 is 4+1 = 5.
    EXPECT_EQ(Zel::StringToUint64Def(TextOf<TypeParam>("101"), uint64_t {0}, 2, &index), 5u);
    // The sign applies to the whole hexadecimal number: 7*16+15 = 127, negated.
    EXPECT_EQ(Zel::StringToInt16Def(TextOf<TypeParam>("-7f"), int16_t {0}, 16, &index), -127);
}

TYPED_TEST(ZelNumberParse, FloatingPointWithDefault)
{
    LogCapture log;
    // Text after the number is ignored here, as with the integers. The values 2.5 and -0.125 are
    // exact in binary, so plain equality is enough.
    EXPECT_EQ(Zel::StringToFloatDef(TextOf<TypeParam>("2.5xyz"), 1.0f), 2.5f);
    EXPECT_EQ(Zel::StringToDoubleDef(TextOf<TypeParam>(" -0.125"), 1.0), -0.125);
    EXPECT_EQ(Zel::StringToDoubleDef(TextOf<TypeParam>("1e39"), 1.0), 1e39);
    EXPECT_TRUE(log.Messages().empty());

    // 1e39 lies above the largest float, about 3.4e38, but well inside double, which is why it was
    // accepted just above. For double the same refusal needs 1e400, beyond about 1.8e308.
    EXPECT_EQ(Zel::StringToFloatDef(TextOf<TypeParam>("1e39"), 1.5f), 1.5f);
    EXPECT_EQ(Zel::StringToFloatDef(TextOf<TypeParam>(""), 2.5f), 2.5f);
    EXPECT_EQ(Zel::StringToDoubleDef(TextOf<TypeParam>("1e400"), 3.5), 3.5);
    EXPECT_EQ(Zel::StringToDoubleDef(TextOf<TypeParam>("abc"), 4.5), 4.5);
    // Out-of-range and non-numeric text log the same message within each function, but the float
    // and double wordings differ.
    EXPECT_EQ(log.Messages(),
              (Lines {"The retVal is invalid.(Zel::StringToFloatDef)", "The retVal is invalid.(Zel::StringToFloatDef)",
                      "stod error(Zel::StringToDoubleDef)", "stod error(Zel::StringToDoubleDef)"}));
}

// An untyped test, because the unit 0xFF11 has no single-char counterpart in narrow text.
TEST(ZelNumberParse, WideTextBeyondAsciiIsNoNumber)
{
    LogCapture log;
    int value = 1;
    // A full-width digit is not a digit of the standard conversion.
    EXPECT_FALSE(Zel::StoiS(std::wstring {0xFF11}, value, 10, nullptr));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(log.Messages(), Lines {"stoi exception: invalid stoi argument(Zel::StoiS)"});
}

}  // namespace
