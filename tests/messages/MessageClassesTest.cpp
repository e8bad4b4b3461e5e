/*
 * Checks the byte layout of the IPC message classes and how they read damaged input. Written
 * serializes a message into a parcel and returns its bytes, ReadFrom deserializes from a given
 * byte list, and RoundTrip joins the two. Expected layouts are built by hand with WireBytes,
 * because a round trip alone would miss a field order that is wrong in the same way on both sides.
 * The later tests cut or damage payloads, and the last ones compare WireSize with the bytes really
 * written.
 */
#include "DmStatus.h"
#include "IpcMessages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "WireBytes.h"

namespace {

using namespace DM;

// Writes a message into a fresh owning parcel and answers the bytes it would post.
template <typename Message>
std::vector<char> Written(Message& message, int32_t msgLen = 1024)
{
    // msgLen must be large enough for the whole message, so tests with long texts pass more than
    // the default.
    auto parcel = std::make_shared<MessageParcel>(msgLen);
    message.Serialize(parcel);
    return PostedBytes(*parcel);
}

// Reads a message from a received payload of exactly these bytes.
template <typename Message>
Message ReadFrom(const std::vector<char>& bytes)
{
    // A named local, so the payload stays alive until Deserialize has finished with the parcel
    // wrapped around it.
    const Payload payload(bytes);
    Message message;
    message.Deserialize(payload.Wrap());
    return message;
}

template <typename Message>
Message RoundTrip(Message& message)
{
    return ReadFrom<Message>(Written(message));
}

TEST(DeviceGetResponse, EmptyListAndSuccessAreTwoZeroInt32)
{
    DeviceGetResponse response;
    response.SetDeviceInfoList({});
    response.SetResult(0);
    EXPECT_EQ(Written(response), WireBytes().Int32(0).Int32(0).Bytes());
}

TEST(DeviceGetResponse, CountComesFirstAndResultLast)
{
    DeviceGetResponse response;
    // The result is set first but expected last, which shows that the layout does not depend on
    // the order of the setter calls.
    response.SetResult(DM::kStatusQueryFailed);
    response.SetDeviceInfoList({"{\"a\":1}", "", "third"});
    EXPECT_EQ(Written(response, 3072),
              WireBytes().Int32(3).Text("{\"a\":1}").Text("").Text("third").Int32(DM::kStatusQueryFailed).Bytes());
}

// The count follows from the list passed in; callers do not set it themselves.
TEST(DeviceGetResponse, SetDeviceInfoListSetsTheCount)
{
    DeviceGetResponse response;
    response.SetDeviceInfoList({"one", "two"});
    EXPECT_EQ(response.GetDeviceInfoCount(), 2);
    EXPECT_EQ(response.GetDeviceInfoList(), (std::vector<std::string> {"one", "two"}));
}

// Deserialize adds to the list but replaces the count, so a reused object ends up with two texts
// and a count of 1. Read into a fresh object when the two have to agree.
TEST(DeviceGetResponse, ReadAppendsToTheListItHolds)
{
    DeviceGetResponse response;
    response.SetDeviceInfoList({"old"});
    response.Deserialize(Payload(WireBytes().Int32(1).Text("new").Int32(0).Bytes()).Wrap());
    EXPECT_EQ(response.GetDeviceInfoList(), (std::vector<std::string> {"old", "new"}));
    EXPECT_EQ(response.GetDeviceInfoCount(), 1);
}

// A negative count is kept as read and no text is taken, so the next four bytes are the result.
TEST(DeviceGetResponse, NegativeCountReadsNoText)
{
    const auto response = ReadFrom<DeviceGetResponse>(WireBytes().Int32(-5).Int32(DM::kStatusNoRecord).Bytes());
    EXPECT_EQ(response.GetDeviceInfoCount(), -5);
    EXPECT_TRUE(response.GetDeviceInfoList().empty());
    EXPECT_EQ(response.GetResult(), DM::kStatusNoRecord);
}

// The count keeps the value from the wire, but reading stops after kMaxWireTexts entries. Entries
// past the end of the payload become "", and the result, which is missing too, becomes -1.
TEST(DeviceGetResponse, HugeCountInADamagedPayloadStaysBounded)
{
    const auto response = ReadFrom<DeviceGetResponse>(WireBytes().Int32(INT32_MAX).Text("only").Bytes());
    EXPECT_EQ(response.GetDeviceInfoCount(), INT32_MAX);
    const auto list = response.GetDeviceInfoList();
    ASSERT_EQ(list.size(), static_cast<size_t>(DeviceGetResponse::kMaxWireTexts));
    EXPECT_EQ(list[0], "only");
    EXPECT_EQ(list[1], "");
    EXPECT_EQ(response.GetResult(), -1);
}

// Three different texts, so any swapped pair of fields would be noticed.
TEST(TrustDeviceRequest, ReadsDeviceIdGroupIdExtInfoInWireOrder)
{
    const auto request = ReadFrom<TrustDeviceRequest>(WireBytes().Text("one").Text("two").Text("three").Bytes());
    EXPECT_EQ(request.GetDeviceId(), "one");
    EXPECT_EQ(request.GetGroupId(), "two");
    EXPECT_EQ(request.GetExtInfo(), "three");
}

TEST(DeviceSetRequest, WritesKeyIdThenDeviceInfo)
{
    DeviceSetRequest request;
    request.SetKeyId("k1");
    request.SetDeviceInfo("{}");
    EXPECT_EQ(Written(request), WireBytes().Text("k1").Text("{}").Bytes());
}

TEST(DeviceInfoChangeNotify, WritesTheTableTypeAsInt32)
{
    DeviceInfoChangeNotify notify;
    notify.SetTableType(UDID_DEVICE_TABLE);
    // The literal 2 pins the enum's value on the wire; the two checks below pin the other table
    // types, so reordering the enum fails here.
    EXPECT_EQ(Written(notify), WireBytes().Int32(2).Bytes());
    EXPECT_EQ(BOUND_DEVICE_TABLE, 0);
    EXPECT_EQ(PRESENT_DEVICE_TABLE, 1);
}

// With a null parcel neither direction changes the object: the fields set before are still there
// afterwards.
TEST(IpcMessages, NullParcelIsIgnoredBothWays)
{
    DeviceGetResponse response;
    response.SetResult(DM::kStatusNoRecord);
    response.SetDeviceInfoList({"kept"});
    response.Serialize(nullptr);
    response.Deserialize(nullptr);
    EXPECT_EQ(response.GetResult(), DM::kStatusNoRecord);
    EXPECT_EQ(response.GetDeviceInfoList(), std::vector<std::string> {"kept"});

    TrustDeviceRequest request;
    request.SetDeviceId("d");
    request.Deserialize(nullptr);
    request.Serialize(nullptr);
    EXPECT_EQ(request.GetDeviceId(), "d");
}

TEST(IpcMessages, ResponseIntoParcelWithoutStreamLeavesSizeZero)
{
    // A length of 0 and one of 102401, which is 100 * 1024 + 1, both give a parcel without a
    // stream. Serialize must cope with that and write nothing.
    for (const int32_t msgLen : {0, 102401}) {
        auto parcel = std::make_shared<MessageParcel>(msgLen);
        DeviceSetResponse set;
        set.SetResult(DM::kStatusUnreadable);
        set.Serialize(parcel);
        TrustDeviceResponse trust;
        trust.SetExtInfo("ext");
        trust.Serialize(parcel);
        EXPECT_EQ(parcel->GetDataSize(), 0);
        EXPECT_EQ(parcel->GetData(), nullptr);
    }
}

// Reading replaces old content even when there is nothing to read: the key becomes "". Integers
// become -1, and since the count is one of them, no text is read either.
TEST(IpcMessages, ParcelWithoutStreamReadsEmptyTextsAndMinusOne)
{
    auto parcel = std::make_shared<MessageParcel>(0, nullptr, false);
    DeviceSetRequest set;
    set.SetKeyId("replaced");
    set.Deserialize(parcel);
    EXPECT_EQ(set.GetKeyId(), "");
    DeviceGetResponse get;
    get.Deserialize(parcel);
    EXPECT_EQ(get.GetDeviceInfoCount(), -1);
    EXPECT_TRUE(get.GetDeviceInfoList().empty());
    EXPECT_EQ(get.GetResult(), -1);
}

TEST(IpcMessages, EveryClassRoundTripsThroughBytes)
{
    // Six characters in nine bytes, as the accented letter takes two and the euro sign three; a
    // length counted in characters would cut the text.
    const std::string utf8 = "caf\xc3\xa9 \xe2\x82\xac";

    DeviceSetRequest setRequest;
    setRequest.SetKeyId(utf8);
    setRequest.SetDeviceInfo("{\"deviceName\":\"x\"}");
    const auto setRequestBack = RoundTrip(setRequest);
    EXPECT_EQ(setRequestBack.GetKeyId(), utf8);
    EXPECT_EQ(setRequestBack.GetDeviceInfo(), "{\"deviceName\":\"x\"}");

    DeviceSetResponse setResponse;
    setResponse.SetResult(DM::kStatusSaveFailed);
    EXPECT_EQ(RoundTrip(setResponse).GetResult(), DM::kStatusSaveFailed);

    DeviceDeleteRequest deleteRequest;
    deleteRequest.SetKeyId("del");
    EXPECT_EQ(RoundTrip(deleteRequest).GetKeyId(), "del");

    DeviceDeleteResponse deleteResponse;
    deleteResponse.SetResult(DM::kStatusDeleteFailed);
    EXPECT_EQ(RoundTrip(deleteResponse).GetResult(), DM::kStatusDeleteFailed);

    DeviceGetRequest getRequest;
    // The explicit length 10 keeps the zero byte and what follows it. The text must survive
    // because its length is sent along instead of a terminator.
    getRequest.SetKeyId(std::string("nul\0inside", 10));
    EXPECT_EQ(RoundTrip(getRequest).GetKeyId(), std::string("nul\0inside", 10));

    DeviceGetResponse getResponse;
    getResponse.SetResult(DM::kStatusNoRecord);
    getResponse.SetDeviceInfoList({"a", "", utf8});
    const auto getResponseBack = RoundTrip(getResponse);
    EXPECT_EQ(getResponseBack.GetResult(), DM::kStatusNoRecord);
    EXPECT_EQ(getResponseBack.GetDeviceInfoCount(), 3);
    EXPECT_EQ(getResponseBack.GetDeviceInfoList(), (std::vector<std::string> {"a", "", utf8}));

    DeviceInfoChangeNotify notify;
    notify.SetTableType(PRESENT_DEVICE_TABLE);
    EXPECT_EQ(RoundTrip(notify).GetTableType(), PRESENT_DEVICE_TABLE);

    TrustDeviceRequest trustRequest;
    trustRequest.SetDeviceId("A");
    trustRequest.SetGroupId("B");
    trustRequest.SetExtInfo("E");
    const auto trustRequestBack = RoundTrip(trustRequest);
    EXPECT_EQ(trustRequestBack.GetDeviceId(), "A");
    EXPECT_EQ(trustRequestBack.GetGroupId(), "B");
    EXPECT_EQ(trustRequestBack.GetExtInfo(), "E");

    TrustDeviceResponse trustResponse;
    trustResponse.SetExtInfo(utf8);
    EXPECT_EQ(RoundTrip(trustResponse).GetExtInfo(), utf8);
}

// A new object's result is 0, unlike the -1 left by a failed read, so the two states can be told
// apart.
TEST(IpcMessages, FreshObjectsHoldEmptyTextsAndZero)
{
    EXPECT_EQ(DeviceSetRequest().GetKeyId(), "");
    EXPECT_EQ(DeviceSetResponse().GetResult(), 0);
    EXPECT_EQ(DeviceGetResponse().GetDeviceInfoCount(), 0);
    EXPECT_EQ(DeviceInfoChangeNotify().GetTableType(), BOUND_DEVICE_TABLE);
    EXPECT_EQ(TrustDeviceResponse().GetExtInfo(), "");
}

// Every prefix of a valid payload, and a few damaged ones, in heap blocks of their exact length:
// reads stop at the end (AddressSanitizer checks), and what is missing reads as "" or -1.
TEST(IpcMessages, TruncatedTrustRequestReadsMissingTextsAsEmpty)
{
    // Each text takes four length bytes plus its characters: "device" ends at 10, "group" at 19
    // and "ext" at 26. The loop stops at 25, so the last text is incomplete in every round.
    const std::vector<char> full = WireBytes().Text("device").Text("group").Text("ext").Bytes();
    for (size_t length = 1; length < full.size(); ++length) {
        const auto request = ReadFrom<TrustDeviceRequest>(std::vector<char>(full.begin(), full.begin() + length));
        const bool deviceComplete = length >= 10;
        const bool groupComplete = length >= 19;
        EXPECT_EQ(request.GetDeviceId(), deviceComplete ? "device" : "") << length;
        EXPECT_EQ(request.GetGroupId(), groupComplete ? "group" : "") << length;
        EXPECT_EQ(request.GetExtInfo(), "") << length;
    }
}

TEST(IpcMessages, TruncatedGetResponseNeverReadsPastThePayload)
{
    // The count ends at byte 4, "first" at 13, "second" at 23 and the result at 27. No prefix
    // tested here holds the whole result, hence the constant -1.
    const std::vector<char> full =
        WireBytes().Int32(2).Text("first").Text("second").Int32(DM::kStatusQueryFailed).Bytes();
    for (size_t length = 1; length < full.size(); ++length) {
        const auto response = ReadFrom<DeviceGetResponse>(std::vector<char>(full.begin(), full.begin() + length));
        EXPECT_EQ(response.GetResult(), -1) << length;
        const auto list = response.GetDeviceInfoList();
        // Below four bytes the count itself is incomplete, so the list is not checked. From there
        // on two entries are expected, with "" standing in for a text that was cut off.
        if (length >= 4) {
            ASSERT_EQ(list.size(), 2u) << length;
            EXPECT_EQ(list[0], length >= 13 ? "first" : "") << length;
            EXPECT_EQ(list[1], length >= 23 ? "second" : "") << length;
        }
    }
}

TEST(IpcMessages, DamagedLengthsReadAsEmptyTexts)
{
    // After a bad length the reader does not pick up again further on: in the second case "short"
    // must not turn up as the device info, and both fields stay empty.
    const std::vector<std::vector<char>> damaged = {
        WireBytes().Int32(-1).Bytes(),                  // negative length
        WireBytes().Int32(1000).Text("short").Bytes(),  // length beyond the payload
        WireBytes().Int32(INT32_MAX).Bytes(),           // length that could not be allocated
        {'\x03', '\x00'},                               // length cut short
    };
    for (const auto& bytes : damaged) {
        const auto request = ReadFrom<DeviceSetRequest>(bytes);
        EXPECT_EQ(request.GetKeyId(), "");
        EXPECT_EQ(request.GetDeviceInfo(), "");
    }
}

}  // namespace

namespace {

// The size a response announces is the number of bytes its Serialize writes, whatever it holds.
TEST(WireSize, EqualsTheBytesWritten)
{
    // Covers no text, an empty text and a long one. An empty list takes 8 bytes for count and
    // result, and a single "" adds the 4 bytes of its length.
    const std::vector<std::vector<std::string>> lists {
        {}, {""}, {"a"}, {"{\"deviceId\":\"p1\"}", "", std::string(3000, 'x')}};
    for (const auto& list : lists) {
        DM::DeviceGetResponse response;
        response.SetDeviceInfoList(list);
        response.SetResult(DM::kStatusQueryFailed);
        // The parcel sizes of 8192 here and 4096 below leave room for the 3000 and 2000 character
        // texts; a parcel that is too small would spoil the comparison.
        EXPECT_EQ(response.WireSize(), static_cast<int64_t>(Written(response, 8192).size())) << list.size();
    }
    for (const std::string& text : {std::string(), std::string("ext"), std::string(2000, 'e')}) {
        DM::TrustDeviceResponse response;
        response.SetExtInfo(text);
        EXPECT_EQ(response.WireSize(), static_cast<int64_t>(Written(response, 4096).size())) << text.size();
    }
}

// A count read off the wire that promises more texts than arrived: only the texts held count.
TEST(WireSize, OfAReadResponseCountsTheTextsItWrites)
{
    // The count says five but one text arrived. WireSize is compared with what Serialize writes
    // for the object as read, not with the length of the payload it came from.
    auto response = ReadFrom<DM::DeviceGetResponse>(WireBytes().Int32(5).Text("only").Bytes());
    EXPECT_EQ(response.WireSize(), static_cast<int64_t>(Written(response).size()));
}

}  // namespace
