/*
 * Checks how a message parcel builds, sizes and reads its bytes, both over a buffer it owns and
 * wrapped around a buffer the caller keeps. Writes go through the parcel to its stream, and
 * GetDataSize then gives either the byte total of those writes or a negative result once one has
 * failed. Rejected constructor arguments are checked through captured log lines and through a
 * parcel that drops writes and gives fixed fallback values on reads. One table-driven group swaps
 * in a scripted stream to choose the result of each write.
 */
#include "MessageParcel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "WireBytes.h"

namespace DM {

// A stream whose writes answer with scripted results, so a parcel's size walk can be driven
// through results that a real buffer only yields by accident.
class ScriptedStream : public DataStream {
public:
    // The base gets no buffer because neither override touches memory; the scripted numbers alone
    // decide what a write reports.
    explicit ScriptedStream(std::deque<int> results) : DataStream(nullptr, false), results_(std::move(results)) {}
    int WriteInt32(int32_t) override { return Next(); }
    int WriteString(const std::string&) override { return Next(); }

private:
    // Hands out one result per write, in order. The queue must not be empty, since front() on an
    // empty deque is undefined, so a test may make at most as many writes as it scripted.
    int Next()
    {
        const int result = results_.front();
        results_.pop_front();
        return result;
    }
    std::deque<int> results_;
};

class MessageParcelTestPeer {
public:
    // Frees the stream the parcel was built with and puts the given one in its place. The new
    // stream must come from plain new, because a second call here would delete it the same way.
    static void ReplaceStream(MessageParcel& parcel, DataStream* stream)
    {
        delete parcel.ds;
        parcel.ds = stream;
    }
};

}  // namespace DM

namespace {

using DM::MessageParcel;

constexpr unsigned int kServiceDomain = 0xd009002;

// The fallbacks are null data, size 0, an empty string and -1. The writes come after the first
// size check and the size is read again at the end, so a write that was counted without a stream
// would show up.
void ExpectParcelWithoutStream(MessageParcel& parcel)
{
    EXPECT_EQ(parcel.GetData(), nullptr);
    EXPECT_EQ(parcel.GetDataSize(), 0);
    EXPECT_EQ(parcel.ReadString(), "");
    EXPECT_EQ(parcel.ReadInt32(), -1);
    parcel.WriteInt32(7);
    parcel.WriteString("lost");
    parcel.Flush();
    EXPECT_EQ(parcel.GetDataSize(), 0);
}

// Requires exactly one captured line, so a second message fails too. The ASSERT guards the
// lines[0] accesses below, but it returns only from this helper and the calling test carries on.
void ExpectFailureLine(const LogCapture& log, const std::string& message)
{
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, message);
    EXPECT_EQ(lines[0].type, 3);
    EXPECT_EQ(lines[0].level, 6);
    EXPECT_EQ(lines[0].domain, kServiceDomain);
    EXPECT_EQ(lines[0].tag, "DM_IPC");
}

class InvalidLength : public ::testing::TestWithParam<int32_t> {};

TEST_P(InvalidLength, OwningParcelIsLoggedAndHasNoStream)
{
    // The capture has to exist before the parcel, as the line to catch is logged during
    // construction.
    LogCapture log;
    auto parcel = std::make_shared<MessageParcel>(GetParam());
    ExpectFailureLine(log, "[DMMsg] The parameter invalid, msgLen:" + std::to_string(GetParam()));
    ExpectParcelWithoutStream(*parcel);
}

TEST_P(InvalidLength, WrappingParcelIsLoggedAndHasNoStream)
{
    LogCapture log;
    // The buffer itself is valid, so the length is the only reason for the refusal.
    std::vector<char> payload(16, 'x');
    auto parcel = std::make_shared<MessageParcel>(GetParam(), payload.data(), false);
    ExpectFailureLine(log, "[DMMsg] The parameter invalid, msgLen:" + std::to_string(GetParam()));
    ExpectParcelWithoutStream(*parcel);
}

// 0 and 102401 sit just outside the accepted range of 1 to 102400; -1 and INT32_MIN cover the
// negative side.
INSTANTIATE_TEST_SUITE_P(Lengths, InvalidLength, ::testing::Values(0, -1, 102401, INT32_MIN));

TEST(MessageParcel, DefaultParcelOwns1024ZeroBytes)
{
    LogCapture log;
    auto parcel = std::make_shared<MessageParcel>();
    ASSERT_NE(parcel->GetData(), nullptr);
    // Reads the full 1024 bytes although the size is still 0: GetDataSize counts what was written,
    // not the capacity.
    EXPECT_EQ(std::vector<char>(parcel->GetData(), parcel->GetData() + 1024), std::vector<char>(1024, '\0'));
    EXPECT_EQ(parcel->GetDataSize(), 0);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(MessageParcel, LargestLengthIsAccepted)
{
    LogCapture log;
    auto parcel = std::make_shared<MessageParcel>(102400);
    ASSERT_NE(parcel->GetData(), nullptr);
    // A string costs 4 length bytes plus its text, so 4 + 102396 fills the buffer to its last
    // byte.
    parcel->WriteString(std::string(102400 - 4, 'z'));
    parcel->Flush();
    EXPECT_EQ(parcel->GetDataSize(), 102400);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(MessageParcel, OneByteIsAcceptedButHoldsNoInt32)
{
    LogCapture log;
    auto parcel = std::make_shared<MessageParcel>(1);
    ASSERT_NE(parcel->GetData(), nullptr);
    EXPECT_EQ(parcel->GetData()[0], '\0');
    // The int32 needs 4 bytes and only 1 exists. The refused write turns the size negative but
    // logs nothing.
    parcel->WriteInt32(1);
    EXPECT_LT(parcel->GetDataSize(), 0);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(MessageParcel, SizeLengthIsNarrowedToItsLow32Bits)
{
    // 2^32 + 2048 keeps 2048 as its low 32 bits. The string then takes 4 + 2044 = 2048 bytes,
    // which fits exactly. The shift needs a 64-bit size_t.
    const size_t length = (size_t {1} << 32) + 2048;
    auto parcel = std::make_shared<MessageParcel>(length);
    ASSERT_NE(parcel->GetData(), nullptr);
    parcel->WriteString(std::string(2044, 'q'));
    EXPECT_EQ(parcel->GetDataSize(), 2048);
}

TEST(MessageParcel, WrapOfNullBufferIsLoggedAndHasNoStream)
{
    LogCapture log;
    auto parcel = std::make_shared<MessageParcel>(64, nullptr, false);
    ExpectFailureLine(log, "[DMMsg] msgBuffer is nullptr.");
    ExpectParcelWithoutStream(*parcel);
}

TEST(MessageParcel, WritesUseTheStreamEncodingInCallOrder)
{
    auto parcel = std::make_shared<MessageParcel>();
    parcel->WriteInt32(0x01020304);
    parcel->WriteString("ab");
    parcel->WriteInt32(-2);
    parcel->Flush();
    // The bytes come to 14: 04 03 02 01, then 02 00 00 00 and the two letters, then FE FF FF FF
    // for -2.
    EXPECT_EQ(PostedBytes(*parcel), WireBytes().Int32(0x01020304).Text("ab").Int32(-2).Bytes());
    EXPECT_EQ(parcel->GetDataSize(), 4 + 6 + 4);
}

TEST(MessageParcel, ReadsAndFlushAddNothingToTheSize)
{
    auto parcel = std::make_shared<MessageParcel>();
    parcel->WriteInt32(5);
    parcel->WriteString("abc");
    // Reading starts at the first byte without any rewind after the writes, so the read and write
    // positions are separate. The size stays 4 + 7 = 11.
    EXPECT_EQ(parcel->ReadInt32(), 5);
    EXPECT_EQ(parcel->ReadString(), "abc");
    parcel->Flush();
    parcel->Flush();
    EXPECT_EQ(parcel->GetDataSize(), 11);
}

// One table row: the result each write reports, in call order, with a negative number standing for
// a failure, and the size the parcel must then give.
struct SizeWalk {
    const char* name;
    std::deque<int> writeResults;
    int32_t expectedSize;
};

class GetDataSizeWalk : public ::testing::TestWithParam<SizeWalk> {};

TEST_P(GetDataSizeWalk, SumsUntilTheFirstFailure)
{
    auto parcel = std::make_shared<MessageParcel>();
    DM::MessageParcelTestPeer::ReplaceStream(*parcel, new DM::ScriptedStream(GetParam().writeResults));
    // Even steps write an int and odd steps a string, so both overrides feed the same sum. The
    // bound matches the script length, which keeps the scripted queue from running dry.
    for (size_t i = 0; i < GetParam().writeResults.size(); ++i) {
        if (i % 2 == 0) {
            parcel->WriteInt32(1);
        } else {
            parcel->WriteString("x");
        }
    }
    parcel->Flush();
    EXPECT_EQ(parcel->GetDataSize(), GetParam().expectedSize);
}

// In the first row 4 + 20 + 8 gives 32. In the second the walk stops at -3, dropping the 4 before
// it and the 8 after it. In the third -2 hides the later -7. The names become test name suffixes,
// so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Table, GetDataSizeWalk,
                         ::testing::Values(SizeWalk {"AllWritten", {4, 20, 8}, 32},
                                           SizeWalk {"MiddleFails", {4, -3, 8}, -3},
                                           SizeWalk {"FirstFailureWins", {-2, -7}, -2}, SizeWalk {"NoWrite", {}, 0}),
                         [](const ::testing::TestParamInfo<SizeWalk>& info) { return std::string(info.param.name); });

TEST(MessageParcel, WriteThatDoesNotFitMakesTheSizeNegative)
{
    auto parcel = std::make_shared<MessageParcel>(10);
    parcel->WriteInt32(1);
    parcel->WriteString("abcdefghij");  // 14 bytes into 6 left
    parcel->WriteInt32(2);              // still fits after the refused write
    parcel->Flush();
    // The last int fits in the 6 bytes left, yet the size stays negative: a later success does not
    // clear an earlier failure.
    EXPECT_LT(parcel->GetDataSize(), 0);
}

TEST(MessageParcel, WrapReadsThePayloadInPlace)
{
    const Payload payload(WireBytes().Text("key").Int32(42).Bytes());
    auto parcel = payload.Wrap();
    // Equal pointers show that the parcel uses the caller's block itself and not a copy.
    EXPECT_EQ(parcel->GetData(), payload.Data());
    EXPECT_EQ(parcel->ReadString(), "key");
    EXPECT_EQ(parcel->ReadInt32(), 42);
    // The payload is 4 + 3 + 4 = 11 bytes and both reads above used them up. From here reads give
    // the same fallbacks as a parcel without a stream.
    EXPECT_EQ(parcel->ReadInt32(), -1);  // past the end
    EXPECT_EQ(parcel->ReadString(), "");
}

TEST(MessageParcel, WrapRefusesWritesAndNeverChangesThePayload)
{
    const std::vector<char> bytes = WireBytes().Int32(9).Bytes();
    const Payload payload(bytes);
    auto parcel = payload.Wrap();
    parcel->WriteInt32(1);
    // A refused write shows up only in the size, as WriteInt32 is called for no result; the
    // payload is compared separately below.
    EXPECT_LT(parcel->GetDataSize(), 0);
    EXPECT_EQ(std::vector<char>(payload.Data(), payload.Data() + payload.Size()), bytes);
}

TEST(MessageParcel, DestroyingAWrappingParcelLeavesTheBytesIntact)
{
    const std::vector<char> bytes = WireBytes().Text("keep me").Bytes();
    auto* block = new char[bytes.size()];
    std::memcpy(block, bytes.data(), bytes.size());
    {
        // This shared_ptr is the only owner, so the parcel is destroyed at the closing brace,
        // before the block is compared and freed.
        auto parcel = std::make_shared<MessageParcel>(static_cast<int32_t>(bytes.size()), block, false);
        EXPECT_EQ(parcel->ReadString(), "keep me");
    }
    // The block is still ours: readable, unchanged, and freed exactly once, here (AddressSanitizer
    // reports a double free or use after free otherwise).
    EXPECT_EQ(std::vector<char>(block, block + bytes.size()), bytes);
    delete[] block;
}

}  // namespace
