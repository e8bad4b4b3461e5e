// The frame codec and the socket-folder rules shared by client and service.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "ScratchDir.h"
#include "wire/Frame.h"
#include "wire/RuntimePath.h"

namespace {

namespace wire = tarn_ipc::wire;

// Builds the string with an explicit length because the header holds zero bytes; building it from
// a C string would stop at the first one.
std::string Encode(const wire::FrameHeader& header)
{
    unsigned char bytes[wire::kHeaderSize];
    wire::EncodeHeader(header, bytes);
    return std::string(reinterpret_cast<char*>(bytes), wire::kHeaderSize);
}

// Gives the ids different values, negative ones among them, so two swapped fields or a lost sign
// show up in the round trip. The length is only announced here; the caller appends that many
// payload bytes itself.
wire::FrameHeader Sample(uint32_t length)
{
    wire::FrameHeader header;
    header.type = wire::FrameType::kPost;
    header.toModuleId = 0xd00000;
    header.fromModuleId = -7;
    header.msgId = 0xd00001;
    header.replyMsgId = -1;
    header.syncMsgId = 42;
    header.payloadLength = length;
    return header;
}

TEST(FrameTest, HeaderRoundTripsEveryField)
{
    const std::string bytes = Encode(Sample(5));
    EXPECT_EQ(bytes.substr(0, 4), "TIPC");
    // The payload length sits at offset 28, lowest byte first, so 5 becomes 05 00 00 00. The
    // literal needs its explicit size 4 because it contains zeros.
    EXPECT_EQ(bytes.substr(28, 4), std::string("\x05\x00\x00\x00", 4));
    wire::FrameHeader back;
    ASSERT_EQ(wire::DecodeHeader(reinterpret_cast<const unsigned char*>(bytes.data()), &back), wire::DecodeStatus::kOk);
    EXPECT_EQ(back.type, wire::FrameType::kPost);
    EXPECT_EQ(back.toModuleId, 0xd00000);
    EXPECT_EQ(back.fromModuleId, -7);
    EXPECT_EQ(back.msgId, 0xd00001);
    EXPECT_EQ(back.replyMsgId, -1);
    EXPECT_EQ(back.syncMsgId, 42);
    EXPECT_EQ(back.payloadLength, 5U);
}

TEST(FrameTest, MalformedHeadersAreRefused)
{
    // One damaged field: value overwrites the four bytes starting at offset at in an otherwise
    // valid header.
    struct Case {
        size_t at;
        uint32_t value;
        wire::DecodeStatus status;
    };
    // Offset 0 holds the magic, 4 the type and 28 the payload length. The last two limits meet at
    // kMaxPayload: that exact length passes, one more is refused.
    for (const Case c :
         {Case {0, 0x12345678U, wire::DecodeStatus::kBadMagic}, Case {4, 0, wire::DecodeStatus::kBadType},
          Case {4, 8, wire::DecodeStatus::kBadType}, Case {28, wire::kMaxPayload + 1, wire::DecodeStatus::kTooLarge},
          Case {28, 0xffffffffU, wire::DecodeStatus::kTooLarge},
          Case {28, wire::kMaxPayload, wire::DecodeStatus::kOk}}) {
        std::string bytes = Encode(Sample(0));
        for (int i = 0; i < 4; ++i) {
            // Stores the lowest byte first, as the codec does: 0x12345678 is written as 78 56 34
            // 12.
            bytes[c.at + static_cast<size_t>(i)] = static_cast<char>((c.value >> (8 * i)) & 0xff);
        }
        wire::FrameHeader back;
        EXPECT_EQ(wire::DecodeHeader(reinterpret_cast<const unsigned char*>(bytes.data()), &back), c.status)
            << c.at << " " << c.value;
    }
}

TEST(FrameBufferTest, AssemblesFramesFromAnySplit)
{
    // Three frames back to back; the middle one has an empty payload, which must still come out as
    // a frame of its own.
    const std::string stream = Encode(Sample(3)) + "abc" + Encode(Sample(0)) + Encode(Sample(2)) + "de";
    // Step 1 cuts inside every header and payload, while stream.size() delivers all three frames
    // in a single commit.
    for (size_t step : {size_t {1}, size_t {7}, size_t {32}, stream.size()}) {
        wire::FrameBuffer buffer;
        std::vector<std::string> payloads;
        for (size_t at = 0; at < stream.size(); at += step) {
            const size_t count = std::min(step, stream.size() - at);
            size_t room = 0;
            // Space must offer at least count bytes to write into, and Commit then says how many
            // were filled, so the copy has to stand between the two calls.
            char* space = buffer.Space(count, &room);
            ASSERT_GE(room, count);
            std::memcpy(space, stream.data() + at, count);
            buffer.Commit(count);
            // One commit can complete several frames, so Next is called until it answers
            // kNeedMore.
            for (;;) {
                wire::FrameHeader header;
                const char* payload = nullptr;
                const auto result = buffer.Next(&header, &payload, nullptr);
                ASSERT_NE(result, wire::FrameBuffer::Result::kBad);
                if (result == wire::FrameBuffer::Result::kNeedMore) {
                    break;
                }
                // The payload's length comes from the header, and the bytes are copied before the
                // buffer is called again.
                payloads.emplace_back(payload, header.payloadLength);
            }
        }
        EXPECT_EQ(payloads, (std::vector<std::string> {"abc", "", "de"})) << step;
        EXPECT_EQ(buffer.Pending(), 0U);
    }
}

TEST(FrameBufferTest, BadHeaderStopsTheStream)
{
    wire::FrameBuffer buffer;
    // Forty bytes reach past the length field, which ends at offset 32, and the first four are not
    // "TIPC", so the magic is what fails.
    const std::string junk(40, 'j');
    size_t room = 0;
    std::memcpy(buffer.Space(junk.size(), &room), junk.data(), junk.size());
    buffer.Commit(junk.size());
    wire::FrameHeader header;
    const char* payload = nullptr;
    // Starts as kOk so that the check below proves Next stored the reason. The split test passes
    // nullptr here, so a caller may leave the reason out.
    wire::DecodeStatus why = wire::DecodeStatus::kOk;
    EXPECT_EQ(buffer.Next(&header, &payload, &why), wire::FrameBuffer::Result::kBad);
    EXPECT_EQ(why, wire::DecodeStatus::kBadMagic);
}

TEST(RuntimePathTest, PipeNameBecomesOneSafeFileName)
{
    struct Case {
        const char* pipe;
        const char* socket;
    };
    // The name is what follows the last slash or backslash, with characters such as the space and
    // '$' dropped: "x y$z" gives "xyz.sock". If nothing usable remains, as with ".." or a trailing
    // separator, the result is empty.
    for (const Case c :
         {Case {"\\\\.\\Pipe\\QvDistributedMainService", "QvDistributedMainService.sock"}, Case {"plain", "plain.sock"},
          Case {"a/../b", "b.sock"}, Case {"\\\\.\\Pipe\\..", ""}, Case {"..", ""}, Case {"", ""},
          Case {"\\\\.\\Pipe\\", ""}, Case {"x y$z/", ""}, Case {"x y$z", "xyz.sock"}}) {
        EXPECT_EQ(wire::SocketNameForPipe(c.pipe), c.socket) << c.pipe;
    }
}

// Puts an environment variable back when the scope ends, also when an ASSERT leaves the test
// early. It keeps the name as a pointer, so the name must outlive the guard.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name)
    {
        const char* value = std::getenv(name);
        had_ = value != nullptr;
        if (had_) {
            // Copied, because a later setenv may invalidate the pointer that getenv returned.
            old_ = value;
        }
    }
    ~EnvGuard()
    {
        // A variable that was unset is removed again instead of being restored as an empty one.
        if (had_) {
            ::setenv(name_, old_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

TEST(RuntimePathTest, FolderComesFromTheEnvironmentInOrder)
{
    // Both guards must stand before the first setenv, or they would save the test's own values.
    EnvGuard tarn("TARN_IPC_RUNTIME_DIR");
    EnvGuard xdg("XDG_RUNTIME_DIR");
    ::setenv("TARN_IPC_RUNTIME_DIR", "/some/where", 1);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/5", 1);
    EXPECT_EQ(wire::RuntimeDir(), "/some/where");
    ::setenv("TARN_IPC_RUNTIME_DIR", "", 1);
    // An empty variable counts as unset, so the next source is used, with a subfolder added to it.
    EXPECT_EQ(wire::RuntimeDir(), "/run/user/5/tarn_ipc");
    ::unsetenv("XDG_RUNTIME_DIR");
    // The last resort carries the effective user id, which gives each user a folder of their own.
    EXPECT_EQ(wire::RuntimeDir(), "/tmp/tarn_ipc-" + std::to_string(::geteuid()));

    ::setenv("TARN_IPC_RUNTIME_DIR", "/r", 1);
    std::string path;
    std::string error;
    ASSERT_TRUE(wire::SocketPathForPipe("\\\\.\\Pipe\\QvDistributedMainService", &path, &error));
    EXPECT_EQ(path, "/r/QvDistributedMainService.sock");
    ::setenv("TARN_IPC_RUNTIME_DIR", ("/" + std::string(200, 'd')).c_str(), 1);
    // The folder has 201 characters and "/p.sock" adds 7; the resulting 208 do not fit the 108
    // bytes of a Linux socket address.
    EXPECT_FALSE(wire::SocketPathForPipe("p", &path, &error));
}

TEST(RuntimePathTest, OnlyAPrivateFolderIsAccepted)
{
    ScratchDir scratch;
    std::string error;
    const std::string nested = (scratch / "a" / "b").string();
    ASSERT_TRUE(wire::PreparePrivateDir(nested, true, &error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    // A folder that was there is refused, never narrowed: it may be shared.
    ASSERT_EQ(::chmod(nested.c_str(), 0750), 0);
    EXPECT_FALSE(wire::PreparePrivateDir(nested, false, &error));
    EXPECT_FALSE(wire::PreparePrivateDir(nested, true, &error));
    EXPECT_EQ(error, "runtime folder " + nested + " is open to other users (mode 0750); close it (chmod 700 " + nested +
                         ") or point TARN_IPC_RUNTIME_DIR at a folder of your own");
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750U);

    // A folder made here gets 0700 whatever the umask left of it.
    const mode_t umaskBefore = ::umask(0777);
    const std::string masked = (scratch / "masked").string();
    EXPECT_TRUE(wire::PreparePrivateDir(masked, true, &error)) << error;
    ::umask(umaskBefore);
    ASSERT_EQ(::stat(masked.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700U);

    const std::string link = (scratch / "link").string();
    ASSERT_EQ(::symlink(nested.c_str(), link.c_str()), 0);
    EXPECT_FALSE(wire::PreparePrivateDir(link, true, &error));

    const std::string file = (scratch / "file").string();
    std::ofstream(file) << "x";
    EXPECT_FALSE(wire::PreparePrivateDir(file, true, &error));
    EXPECT_FALSE(wire::PreparePrivateDir((scratch / "missing").string(), false, &error));
    EXPECT_FALSE(wire::PreparePrivateDir("", true, &error));
}

}  // namespace
