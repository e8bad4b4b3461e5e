// DataStream and IpcBufferBuild: the encoding, full and refused writes, and payloads that are
// short, truncated or lie about their lengths.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tarn_ipc/TarnIpc.h"

namespace {

// The offsets assume 8-byte pointers. They are not simply packed: syncMsgId lies 8 bytes after
// replyMsgId, msgData starts 8 bytes after msgLen, and 8 bytes follow the pointer (32 + 8 = 40 of
// 48).
TEST(MessageItemTest, LayoutIsTheFixedOne)
{
    EXPECT_EQ(sizeof(CordaneIPCMessageItem), 48U);
    EXPECT_EQ(offsetof(CordaneIPCMessageItem, toModuleId), 0U);
    EXPECT_EQ(offsetof(CordaneIPCMessageItem, fromModuleId), 4U);
    EXPECT_EQ(offsetof(CordaneIPCMessageItem, msgId), 8U);
    EXPECT_EQ(offsetof(CordaneIPCMessageItem, replyMsgId), 12U);
    EXPECT_EQ(offsetof(CordaneIPCMessageItem, syncMsgId), 20U);
    EXPECT_EQ(offsetof(CordaneIPCMessageItem, msgLen), 24U);
    EXPECT_EQ(offsetof(CordaneIPCMessageItem, msgData), 32U);
}

TEST(MessageItemTest, InitGivesNeutralValues)
{
    CordaneIPCMessageItem item;
    // Filling the item with a non-zero pattern first makes a field that the init call skips show
    // up, where fresh memory might hold zero by chance.
    std::memset(&item, 0x5a, sizeof(item));
    InitCordaneIPCMessageItem(&item);
    EXPECT_EQ(item.toModuleId, 0);
    EXPECT_EQ(item.fromModuleId, 0);
    EXPECT_EQ(item.msgId, 0);
    // The one id whose neutral value is not 0; PostTo in the test support uses the same default.
    EXPECT_EQ(item.replyMsgId, -1);
    EXPECT_EQ(item.syncMsgId, 0);
    EXPECT_EQ(item.msgLen, 0);
    EXPECT_EQ(item.msgData, nullptr);
    InitCordaneIPCMessageItem(nullptr);  // harmless
}

TEST(DataStreamTest, WritesLittleEndianIntsAndLengthPrefixedStrings)
{
    std::vector<char> buffer(64, '\0');
    // The last argument tells a received message (true, read only) from a buffer to be written
    // (false).
    IpcBufferBuild channel(buffer.data(), static_cast<unsigned int>(buffer.size()), false);
    // With false the stream does not own the channel, which lives on the stack here and must
    // outlive it.
    DataStream stream(&channel, false);
    // Each write returns the bytes it added, a string's 4-byte length included: 4 + (4 + 3) + 4 +
    // (4 + 0) = 19, which is also what Flush reports.
    EXPECT_EQ(stream.WriteInt32(0x01020304), 4);
    EXPECT_EQ(stream.WriteString("abc"), 7);
    EXPECT_EQ(stream.WriteInt32(-2), 4);
    EXPECT_EQ(stream.WriteString(""), 4);
    EXPECT_EQ(stream.Flush(), 19);
    // The length is given because the text holds zero bytes. The pieces are separate literals so
    // that "abc", being hex digits, is not read as part of the escape before it.
    const std::string expected(
        "\x04\x03\x02\x01"
        "\x03\x00\x00\x00"
        "abc"
        "\xfe\xff\xff\xff"
        "\x00\x00\x00\x00",
        19);
    EXPECT_EQ(std::string(buffer.data(), 19), expected);
    EXPECT_EQ(channel.DataSize(), 19U);
    EXPECT_EQ(buffer[19], '\0');
}

TEST(DataStreamTest, ReadsBackWhatWasWrittenInOrder)
{
    // The explicit length keeps the text from ending at its inner zero. It takes in the literal's
    // closing zero as well: 3 + 1 + 7 + 5 = 16 bytes, plus 1.
    const std::string binary("nul\0inside \xc3\xa9\xe2\x82\xac", 17);
    const std::string long_text(10000, 'q');  // longer than one read piece
    std::vector<char> buffer(20000, '\0');
    IpcBufferBuild channel(buffer.data(), static_cast<unsigned int>(buffer.size()), false);
    DataStream writer(&channel, false);
    writer.WriteString(binary);
    writer.WriteInt32(INT32_MIN);
    writer.WriteString(long_text);
    writer.WriteInt32(INT32_MAX);
    const int size = writer.Flush();

    // The receiving side sees exactly the written bytes.
    IpcBufferBuild received(buffer.data(), static_cast<unsigned int>(size), true);
    DataStream reader(&received, false);
    EXPECT_EQ(reader.ReadString(), binary);
    EXPECT_EQ(reader.ReadInt32(), INT32_MIN);
    EXPECT_EQ(reader.ReadString(), long_text);
    EXPECT_EQ(reader.ReadInt32(), INT32_MAX);
    // Has to be asked before the next read, which runs past the end on purpose and gives the
    // failure value.
    EXPECT_FALSE(reader.ReadFailed());
    EXPECT_EQ(reader.ReadInt32(), DataStream::kFailedInt32);
}

TEST(DataStreamTest, WriteThatDoesNotFitWritesNothing)
{
    std::vector<char> buffer(10, '\0');
    IpcBufferBuild channel(buffer.data(), 10, false);
    DataStream stream(&channel, false);
    EXPECT_LT(stream.WriteString("abcdefgh"), 0);  // 12 bytes
    EXPECT_EQ(std::string(buffer.data(), 10), std::string(10, '\0'));
    EXPECT_EQ(stream.Flush(), 0);
    // A refused write does not spoil the stream: a smaller one still goes in, at the position
    // where the refused one would have started. Reads differ, since there a failure sticks.
    EXPECT_EQ(stream.WriteInt32(9), 4);
    EXPECT_LT(stream.WriteString("abc"), 0);  // 7 bytes, 6 left
    // 4 bytes for the int, 4 for the length and 2 for the text make 10, so a write may use the
    // last byte of the buffer.
    EXPECT_EQ(stream.WriteString("ab"), 6);   // exactly fills it
    EXPECT_LT(stream.WriteInt32(1), 0);
    EXPECT_EQ(stream.Flush(), 10);
    EXPECT_EQ(std::string(buffer.data(), 10), std::string("\x09\x00\x00\x00\x02\x00\x00\x00"
                                                          "ab",
                                                          10));
}

TEST(DataStreamTest, ReceivedMessageIsNeverWritten)
{
    char buffer[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    IpcBufferBuild channel(buffer, sizeof(buffer), true);
    DataStream stream(&channel, false);
    EXPECT_LT(stream.WriteInt32(5), 0);
    // Reading starts at the first value, so the refused write changed neither the bytes nor the
    // read position.
    EXPECT_EQ(stream.ReadInt32(), 1);
    EXPECT_EQ(stream.ReadInt32(), 2);
}

TEST(DataStreamTest, NullBufferFailsEverything)
{
    IpcBufferBuild channel(nullptr, 100, true);
    DataStream stream(&channel, false);
    EXPECT_EQ(stream.ReadString(), "");
    EXPECT_EQ(stream.ReadInt32(), DataStream::kFailedInt32);
    EXPECT_LT(stream.WriteInt32(1), 0);
    // The channel above refuses writes already because it is a received one; only a writable
    // channel shows that the null buffer is refused too, whatever size is claimed.
    IpcBufferBuild writable(nullptr, 100, false);
    EXPECT_LT(writable.Write("a", 1), 0);
}

// Passing true hands the channel to the stream, so the test deletes the stream alone.
TEST(DataStreamTest, OwnedChannelIsDeletedWithTheStream)
{
    char buffer[4] = {};
    // Under AddressSanitizer a channel left behind is reported as a leak.
    auto* stream = new DataStream(new IpcBufferBuild(buffer, sizeof(buffer), false), true);
    EXPECT_EQ(stream->WriteInt32(3), 4);
    delete stream;
}

struct BadPayload {
    const char* name;
    std::string bytes;
    // The last entry must be the read that fails, which gives "". An earlier "" is a real empty
    // string, as in EmptyThenLying.
    std::vector<std::string> strings;  // what successive string reads give
};

// GoogleTest finds this overload through the namespace of the type and prints the case's name in
// place of its raw bytes.
void PrintTo(const BadPayload& c, std::ostream* os)
{
    *os << c.name;
}

class BadPayloadTest : public ::testing::TestWithParam<BadPayload> {};

TEST_P(BadPayloadTest, ReadsAsEmptyTextsWithinTheBuffer)
{
    const BadPayload& c = GetParam();
    // Exactly as large as the payload, so that AddressSanitizer sees any read past it.
    std::unique_ptr<char[]> payload(new char[c.bytes.size()]);
    std::memcpy(payload.get(), c.bytes.data(), c.bytes.size());
    IpcBufferBuild channel(payload.get(), static_cast<unsigned int>(c.bytes.size()), true);
    DataStream stream(&channel, false);
    for (const std::string& expected : c.strings) {
        EXPECT_EQ(stream.ReadString(), expected);
    }
    // Checked after the listed reads, so a case whose strings all read well would fail here.
    EXPECT_TRUE(stream.ReadFailed());
    // Once a value is lost nothing after it is trusted.
    EXPECT_EQ(stream.ReadString(), "");
    EXPECT_EQ(stream.ReadInt32(), DataStream::kFailedInt32);
}

// Builds the length prefix by hand, lowest byte first, so that the cases do not depend on the
// writer under test. Le(100) gives 64 00 00 00 and Le(-1) gives four ff bytes; the cast to
// unsigned keeps the shift of a negative value well defined.
std::string Le(int32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xff);
    }
    return bytes;
}

// The cases cover a length that is missing, cut short, negative or larger than what follows.
// LengthOneBeyond claims 4 bytes where 3 are left; GoodThenTruncated reads "ok" first and then
// meets a claim of 9 with 1 byte left.
INSTANTIATE_TEST_SUITE_P(Payloads, BadPayloadTest,
                         ::testing::Values(BadPayload {"ZeroBytes", "", {""}},
                                           BadPayload {"ShortLength", std::string("\x03\x00", 2), {""}},
                                           BadPayload {"LengthBeyondPayload", Le(100) + "abc", {""}},
                                           BadPayload {"LengthOneBeyond", Le(4) + "abc", {""}},
                                           BadPayload {"NegativeLength", Le(-1) + "abc", {""}},
                                           BadPayload {"MostNegativeLength", Le(INT32_MIN) + "abc", {""}},
                                           BadPayload {"HugeLength", Le(INT32_MAX) + std::string(5000, 'h'), {""}},
                                           BadPayload {"GoodThenTruncated", Le(2) + "ok" + Le(9) + "x", {"ok", ""}},
                                           BadPayload {"GoodThenNothing", Le(2) + "ok", {"ok", ""}},
                                           BadPayload {"EmptyThenLying", Le(0) + Le(50), {"", ""}}),
                         [](const ::testing::TestParamInfo<BadPayload>& info) { return std::string(info.param.name); });

TEST(DataStreamTest, ShortIntReadsAsFailureValue)
{
    for (size_t length = 0; length < 4; ++length) {
        // One byte more than the channel is told about, so the array is never empty. All of it is
        // 0x11, so an int put together from a partial read would differ from a clean failure.
        std::unique_ptr<char[]> payload(new char[length + 1]);
        std::memset(payload.get(), 0x11, length + 1);
        IpcBufferBuild channel(payload.get(), static_cast<unsigned int>(length), true);
        DataStream stream(&channel, false);
        EXPECT_EQ(stream.ReadInt32(), DataStream::kFailedInt32) << length;
    }
}

}  // namespace
