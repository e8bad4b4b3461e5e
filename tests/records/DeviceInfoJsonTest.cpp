/*
 * Checks both halves of the JSON side of a device record: PairedDeviceInfoToJson, which fills a
 * JSON value from the record's fields, and ParseJsonText, which turns text into a JSON value. The
 * first half pins the exact keys, number types and text form, since a change in any of them alters
 * the output for whoever reads it. It also covers what happens to a value that already holds
 * something. The second half runs a table of texts through one test, which expects either the same
 * value as the library's own parser gives or an error status and an untouched target.
 */
#include <gtest/gtest.h>

#include <string>

#include "DmStatus.h"
#include "DeviceInfoJson.h"
#include "RecordSamples.h"

namespace {

using Json = nlohmann::json;

// The keys stand in sorted order because the library's default object type sorts them, whatever
// order the fields are set in. The blank in "summary " is part of the key. Not all defaults are
// zero: connectType is 2, shareType is 1 and isReverseChannel is true.
const char* const kNewRecordText =
    R"({"accountInfo":0,"apkVersionNotMatch":0,"connectType":2,"connectionMedia":-1,"devName":"",)"
    R"("devType":0,"deviceId":"","deviceType":-1,"deviceTypes":-1,"isAuthor":false,"isConnected":0,)"
    R"("isFileSystemSupported":0,"isPaired":false,"isPhoneMirrorSupported":0,"isReverseChannel":true,)"
    R"("isSupportCordane":false,"isSupportVesmor":0,"isTrusted":false,"isWifi5GAbility":true,)"
    R"("macAddr":"","macAddrInt":0,"modelName":"","multiDeviceSyncSwitch":0,"nickName":"",)"
    R"("pairedDeviceIsReconnect":0,"pairedDeviceReconnectPermit":"","pairedIsAuthorized":0,)"
    R"("pairedTime":[],"peerDeviceKeloVersion":"","peerDeviceVersion":"","peerUuid":"",)"
    R"("phonePublicKey":"","reserve":0,"shareType":1,"summary ":"","timeCycle":[],"trustType":0,)"
    R"("userName":""})";

std::string CompactText(const PairedDeviceInfo& info)
{
    // A new Json is null, which the library turns into an object when the first key is set.
    Json json;
    EXPECT_EQ(PairedDeviceInfoToJson(info, json), 0);
    return json.dump();
}

TEST(PairedDeviceInfoToJson, NewRecordGivesTheSortedCompactText)
{
    EXPECT_EQ(CompactText(PairedDeviceInfo()), kNewRecordText);
}

TEST(PairedDeviceInfoToJson, WritesThirtyEightKeysWithTheirTypes)
{
    Json json;
    PairedDeviceInfoToJson(FilledRecord(), json);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.size(), 38U);
    EXPECT_TRUE(json.contains("summary "));
    EXPECT_FALSE(json.contains("summary"));
    EXPECT_FALSE(json.contains("bufferEncryped"));
    // The filled record's trustType is 4294967295, which is written as the signed number with the
    // same 32 bits. The type is checked separately because the library also treats -1 and -1.0 as
    // equal.
    EXPECT_EQ(json["trustType"], -1);
    EXPECT_TRUE(json["trustType"].is_number_integer());
    // Spelled as a subtraction because 2147483648 does not fit an int, so its negation would have
    // a wider type.
    EXPECT_EQ(json["connectionMedia"], -2147483647 - 1);
    EXPECT_EQ(json["deviceTypes"], 12);
    EXPECT_EQ(json["macAddrInt"], -0x1122334455667788LL);
    EXPECT_EQ(json["isPaired"], true);
    EXPECT_EQ(json["timeCycle"], Json::array({65, 66}));
}

TEST(PairedDeviceInfoToJson, WideTextBeyondTheBasicPlaneGivesTwoUnits)
{
    PairedDeviceInfo info;
    info.pairedTime = std::wstring {L'A', 0xD83D, 0xDE00};
    Json json;
    PairedDeviceInfoToJson(info, json);
    // Wide text becomes an array with one number per element, so the pair stays two numbers and is
    // not merged into one code point.
    EXPECT_EQ(json["pairedTime"], Json::array({65, 0xD83D, 0xDE00}));
}

TEST(PairedDeviceInfoToJson, TextsBeyondAsciiAreDumpedAsTheirUtf8Bytes)
{
    PairedDeviceInfo info;
    info.devName = "\xE4\xB8\xAD\xE6\x96\x87";
    const std::string text = CompactText(info);
    EXPECT_NE(text.find("\"devName\":\"\xE4\xB8\xAD\xE6\x96\x87\""), std::string::npos);
    // No escape may appear, so the dump is made without the library's ASCII-only option.
    EXPECT_EQ(text.find("\\u"), std::string::npos);
}

TEST(PairedDeviceInfoToJson, TextThatIsNoUtf8FailsTheDumpWithTheLibrarysError)
{
    PairedDeviceInfo info;
    // The byte 0xFF cannot occur in UTF-8. Filling the JSON value does not check this; the error
    // comes only when the value is dumped, so callers must expect it there.
    info.nickName = "\xFF\xFE";
    Json json;
    PairedDeviceInfoToJson(info, json);
    EXPECT_THROW(json.dump(), nlohmann::json::type_error);
}

TEST(PairedDeviceInfoToJson, KeepsOtherKeysOfAnObject)
{
    Json json = {{"extra", "kept"}, {"devType", "replaced"}};
    PairedDeviceInfoToJson(PairedDeviceInfo(), json);
    EXPECT_EQ(json["extra"], "kept");
    EXPECT_EQ(json["devType"], 0);
    // The 38 keys of the record and the extra one; devType was already present and is overwritten,
    // not added.
    EXPECT_EQ(json.size(), 39U);
}

TEST(PairedDeviceInfoToJson, ValueOtherThanNullOrObjectRaisesTheTypeError)
{
    // The library allows setting a key by name only on an object or on null, so an array raises
    // its error.
    Json json = Json::array({1});
    EXPECT_THROW(PairedDeviceInfoToJson(PairedDeviceInfo(), json), nlohmann::json::type_error);
}

struct ParseCase {
    const char* name;
    std::string text;
    bool accepted;
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParseJsonTextCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseJsonTextCases, AcceptsExactlyOneValue)
{
    const auto& c = GetParam();
    // The target starts with content of its own, so a failed parse that cleared or half filled it
    // would be seen.
    const Json before = {{"untouched", true}};
    Json json = before;
    const int result = ParseJsonText(c.text, json);
    if (c.accepted) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(json, Json::parse(c.text));
    } else {
        EXPECT_EQ(result, DM::kStatusUnreadable);
        EXPECT_EQ(json, before);
    }
}

// Texts with a NUL are built with an explicit length, because a literal alone would end at the NUL
// and turn "{}\0x" into the accepted "{}". The length counts the NUL too: two braces, the NUL and
// seven characters make 10.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseJsonTextCases,
    ::testing::Values(ParseCase {"Empty", "", false}, ParseCase {"OnlyWhitespace", " \n\t ", false},
                      ParseCase {"TrailingCharacters", "{} x", false}, ParseCase {"TwoObjects", "{}{}", false},
                      ParseCase {"LineComment", "{} // note", false},
                      ParseCase {"BlockComment", "/* note */ {}", false},
                      ParseCase {"Truncated", "{\"devType\":", false}, ParseCase {"BadUtf8", "\"\xFF\"", false},
                      // A NUL ends the text for the parser, so what follows it went unseen.
                      ParseCase {"NulThenCharacters", std::string("{}\0x", 4), false},
                      ParseCase {"NulThenAnotherValue", std::string("{}\0{\"a\":1}", 10), false},
                      ParseCase {"TrailingNul", std::string("[1]\0", 4), false},
                      ParseCase {"NulInsideString", std::string("\"a\0b\"", 5), false},
                      ParseCase {"OnlyNul", std::string("\0", 1), false}, ParseCase {"EmptyObject", "{}", true},
                      ParseCase {"ArrayOfTwoNumbers", "[1,2]", true},
                      ParseCase {"SurroundingWhitespace", "  {\"a\":1}\n", true}, ParseCase {"Number", "42", true},
                      ParseCase {"String", "\"s\"", true}, ParseCase {"True", "true", true},
                      ParseCase {"Null", "null", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
