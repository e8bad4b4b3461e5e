/*
 * Checks how JsonTextToPairedDeviceInfo fills a record from text. The text is parsed first, and if
 * that fails the status says so and the record is untouched. After that, each key that is present
 * sets its field and a missing key leaves it, so most tests start from a filled record and look
 * for what changed. A value of the wrong type raises the library's exception partway through, with
 * the earlier fields already set. The table at the end fixes which JSON types each kind of field
 * accepts and how numbers are converted.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "DmStatus.h"
#include "DeviceInfoJson.h"
#include "RecordSamples.h"

namespace {

using Json = nlohmann::json;

TEST(JsonTextToPairedDeviceInfo, RoundTripKeepsAllThirtyEightFields)
{
    const PairedDeviceInfo original = FilledRecord();
    Json json;
    PairedDeviceInfoToJson(original, json);
    const std::string text = json.dump();

    PairedDeviceInfo read;
    ASSERT_EQ(JsonTextToPairedDeviceInfo(text, read), 0);
    ExpectSameRecord(read, original);
    // Checked by itself because this field is written to the text as -1 and has to turn back into
    // the unsigned number.
    EXPECT_EQ(read.trustType, 4294967295U);
}

TEST(JsonTextToPairedDeviceInfo, UnreadableTextLeavesTheRecord)
{
    PairedDeviceInfo info = FilledRecord();
    // The text breaks off after a complete key and number, yet devType must not be set: nothing is
    // stored until the whole text has been parsed.
    EXPECT_EQ(JsonTextToPairedDeviceInfo("{\"devType\":1", info), DM::kStatusUnreadable);
    EXPECT_EQ(JsonTextToPairedDeviceInfo("", info), DM::kStatusUnreadable);
    // The length of 27 covers two objects of 13 characters and the NUL between them. The first
    // object alone would be valid, so reading only up to the NUL would wrongly succeed.
    EXPECT_EQ(JsonTextToPairedDeviceInfo(std::string("{\"devType\":1}\0{\"devType\":2}", 27), info),
              DM::kStatusUnreadable);
    ExpectSameRecord(info, FilledRecord());
}

TEST(JsonTextToPairedDeviceInfo, ValueThatIsNoObjectSetsNothing)
{
    // These are all valid JSON, so the status is 0 although no field is set. Even the text
    // "devType" is only a string here, not a key.
    for (const char* text : {"[1,2]", "17", "null", "\"devType\""}) {
        PairedDeviceInfo info = FilledRecord();
        EXPECT_EQ(JsonTextToPairedDeviceInfo(text, info), 0) << text;
        ExpectSameRecord(info, FilledRecord());
    }
}

TEST(JsonTextToPairedDeviceInfo, MissingKeysLeaveTheirFields)
{
    PairedDeviceInfo info = FilledRecord();
    ASSERT_EQ(JsonTextToPairedDeviceInfo(R"({"devName":"kitchen","summary":"no blank"})", info), 0);
    // The expected record differs in one field only, so the comparison also catches a missing key
    // that reset its field to a default.
    PairedDeviceInfo expected = FilledRecord();
    expected.devName = "kitchen";
    ExpectSameRecord(info, expected);  // "summary" without its blank is not the summary key
}

TEST(JsonTextToPairedDeviceInfo, RefusedValueRaisesTheTypeErrorAfterEarlierFields)
{
    PairedDeviceInfo info;
    // devType is read before isPaired; modelName comes after it and is never reached.
    const std::string text = R"({"devType":5,"isPaired":1,"modelName":"later"})";
    try {
        JsonTextToPairedDeviceInfo(text, info);
        FAIL() << "no type error";
    } catch (const nlohmann::json::type_error& error) {
        // The library uses the id 302 when a value's type does not match the type asked for.
        EXPECT_EQ(error.id, 302);
    }
    // Nothing is rolled back when the exception leaves the function: devType keeps the new 5. A
    // caller that needs all or nothing has to read into a copy.
    EXPECT_EQ(info.devType, 5);
    EXPECT_TRUE(info.modelName.empty());
}

// One key with one JSON value: accepted with the field's resulting value, or refused.
struct TypedRead {
    const char* name;
    std::string key;
    Json value;
    bool accepted;
    // Set only for accepted cases. Refused ones pass nullptr, which must not be called, and the
    // test calls it only in the accepted branch.
    std::function<bool(const PairedDeviceInfo&)> holds;
};

// Gives GoogleTest a readable name for a failing case in place of the struct's bytes.
void PrintTo(const TypedRead& c, std::ostream* os)
{
    *os << c.name;
}

class TypedReads : public ::testing::TestWithParam<TypedRead> {};

TEST_P(TypedReads, FollowTheLibrarysTypedGet)
{
    const auto& c = GetParam();
    // The inner pair of a string and a value makes the library build an object with one key. Going
    // through text means the value is parsed again, as it would be from real input.
    const std::string text = Json {{c.key, c.value}}.dump();
    PairedDeviceInfo info;
    if (c.accepted) {
        ASSERT_EQ(JsonTextToPairedDeviceInfo(text, info), 0);
        EXPECT_TRUE(c.holds(info)) << text;
    } else {
        EXPECT_THROW(JsonTextToPairedDeviceInfo(text, info), nlohmann::json::type_error) << text;
    }
}

// The limits a 32-bit field takes when a float lies far outside its range: 1e300 gives the largest
// value and -1e300 the smallest, where a plain cast would be undefined.
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

// The field's type decides what is accepted. The 32-bit integers take true as 1 and cut floats
// toward zero, so 2.9 gives 2 and -2.9 gives -2; the enums and the 64-bit field cut floats too but
// refuse booleans. In the unsigned trustType -1 wraps to 4294967295. A bool field refuses the
// number 1 and the text "true", and a string field refuses a number or an array. Null is refused
// for an integer, not taken as 0.
INSTANTIATE_TEST_SUITE_P(
    Values, TypedReads,
    ::testing::Values(TypedRead {"IntFromTrue", "devType", true, true, [](const auto& i) { return i.devType == 1; }},
                      TypedRead {"IntFromFalse", "shareType", false, true,
                                 [](const auto& i) { return i.shareType == 0; }},
                      TypedRead {"IntFromFloatCutTowardZero", "devType", 2.9, true,
                                 [](const auto& i) { return i.devType == 2; }},
                      TypedRead {"IntFromNegativeFloat", "reserve", -2.9, true,
                                 [](const auto& i) { return i.reserve == -2; }},
                      TypedRead {"IntFromHugeFloatSaturates", "isConnected", 1e300, true,
                                 [](const auto& i) { return i.isConnected == kInt32Max; }},
                      TypedRead {"IntFromHugeNegativeFloatSaturates", "accountInfo", -1e300, true,
                                 [](const auto& i) { return i.accountInfo == kInt32Min; }},
                      TypedRead {"IntFromString", "devType", "1", false, nullptr},
                      TypedRead {"IntFromNull", "isSupportVesmor", nullptr, false, nullptr},
                      TypedRead {"TrustTypeFromMinusOne", "trustType", -1, true,
                                 [](const auto& i) { return i.trustType == 4294967295U; }},
                      TypedRead {"TrustTypeFromTrue", "trustType", true, true,
                                 [](const auto& i) { return i.trustType == 1U; }},
                      TypedRead {"EnumFromNumber", "connectType", 1, true,
                                 [](const auto& i) { return i.connectType == static_cast<ConnectType>(1); }},
                      TypedRead {"EnumFromFloat", "deviceType", 3.5, true,
                                 [](const auto& i) { return i.deviceType == static_cast<DeviceType>(3); }},
                      TypedRead {"EnumFromBoolean", "connectionMedia", true, false, nullptr},
                      TypedRead {"EnumFromString", "deviceTypes", "2", false, nullptr},
                      TypedRead {"Int64FromNumber", "macAddrInt", 0x0000AABBCCDDEEFFLL, true,
                                 [](const auto& i) { return i.macAddrInt == 0x0000AABBCCDDEEFFLL; }},
                      TypedRead {"Int64FromFloat", "macAddrInt", 7.75, true,
                                 [](const auto& i) { return i.macAddrInt == 7; }},
                      TypedRead {"Int64FromBoolean", "macAddrInt", true, false, nullptr},
                      TypedRead {"BoolFromBoolean", "isTrusted", true, true, [](const auto& i) { return i.isTrusted; }},
                      TypedRead {"BoolFromNumber", "isPaired", 1, false, nullptr},
                      TypedRead {"BoolFromString", "isAuthor", "true", false, nullptr},
                      TypedRead {"StringFromString", "summary ", "tv", true,
                                 [](const auto& i) { return i.summary == "tv"; }},
                      TypedRead {"StringFromNumber", "devName", 5, false, nullptr},
                      TypedRead {"StringFromArray", "macAddr", Json::array(), false, nullptr},
                      TypedRead {"WideFromNumbers", "pairedTime", Json::array({65, 66.9, true}), true,
                                 [](const auto& i) {
                                     // Each array element is converted like an integer of its own:
                                     // 65 is A, 66.9 is cut to 66, which is B, and true becomes
                                     // the character with code 1.
                                     return i.pairedTime == std::wstring {L'A', L'B', 1};
                                 }},
                      TypedRead {"WideFromEmptyArray", "timeCycle", Json::array(), true,
                                 [](const auto& i) { return i.timeCycle.empty(); }},
                      TypedRead {"WideFromString", "pairedTime", "AB", false, nullptr},
                      TypedRead {"WideFromArrayOfStrings", "timeCycle", Json::array({"A"}), false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
