/*
 * Runs DecodeMacBlob on values that mac_blob::Make enciphers and checks that it either returns 1
 * with the plain bytes or returns 0 with no buffer and length 0. The Decode helpers make the call,
 * take over the returned buffer and copy its content into a Decoded, which the tests then compare.
 * The table covers sizes and padding, and the separate tests cover which parts of the blob matter
 * and what happens with null outputs.
 */
#include <gtest/gtest.h>

#include <memory>

#include "MacAddressValue.h"
#include "MacBlob.h"

namespace {

using mac_blob::Bytes;

struct Decoded {
    int32_t result = -7;
    Bytes plain;
    bool bufferGiven = false;
    uint32_t plainLen = 0;
};

Decoded Decode(const Bytes& blob, uint32_t size)
{
    Decoded d;
    // Both outputs start with misleading values, so a refusal that left them alone would not pass
    // for a null pointer and a zero length.
    unsigned char* plain = reinterpret_cast<unsigned char*>(&d);  // must be replaced
    uint32_t plainLen = 12345;
    // Passes nullptr for an empty blob explicitly, because data() of an empty vector need not be
    // null.
    d.result = DecodeMacBlob(blob.empty() ? nullptr : blob.data(), size, &plain, &plainLen);
    // The caller owns the buffer and releases it with delete[].
    const std::unique_ptr<unsigned char[]> owned(plain);
    d.bufferGiven = owned != nullptr;
    d.plainLen = plainLen;
    if (owned) {
        d.plain.assign(owned.get(), owned.get() + plainLen);
    }
    return d;
}

Decoded Decode(const Bytes& blob)
{
    return Decode(blob, static_cast<uint32_t>(blob.size()));
}

struct BlobCase {
    const char* name;
    Bytes blob;
    uint32_t size;  // 0: the blob's own size
    bool decoded;
    Bytes plain;
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of raw
// bytes.
void PrintTo(const BlobCase& c, std::ostream* os)
{
    *os << c.name;
}

Bytes Truncated(Bytes blob, size_t size)
{
    blob.resize(size);
    return blob;
}

// Enciphers one whole block without padding, so its last byte is read as the padding length. 0x00
// and 0x11 lie outside 1 to 16, and 0x02 would need a second 0x02 before it where 0x42 stands.
Bytes WithPlainEnding(uint8_t last)
{
    Bytes plain(16, 0x42);
    plain[15] = last;
    return mac_blob::Make(plain, false);
}

class DecodeCases : public ::testing::TestWithParam<BlobCase> {};

TEST_P(DecodeCases, DecipherOrRefuse)
{
    const auto& c = GetParam();
    const Decoded d = c.size == 0 ? Decode(c.blob) : Decode(c.blob, c.size);
    if (c.decoded) {
        EXPECT_EQ(d.result, 1);
        EXPECT_TRUE(d.bufferGiven);
        EXPECT_EQ(d.plainLen, c.plain.size());
        EXPECT_EQ(d.plain, c.plain);
    } else {
        EXPECT_EQ(d.result, 0);
        EXPECT_FALSE(d.bufferGiven);
        EXPECT_EQ(d.plainLen, 0U);
    }
}

// Eight address bytes are padded to 16, which makes 256 + 16 = 272. Forty are padded to 48, and
// cutting those 304 bytes to 300 leaves 44, no multiple of 16.
INSTANTIATE_TEST_SUITE_P(
    Values, DecodeCases,
    ::testing::Values(
        BlobCase {"OneBlockOf272Bytes", mac_blob::Make(mac_blob::Address()), 0, true, mac_blob::Address()},
        BlobCase {"TwoBlocksKeepEveryPlainByte", mac_blob::Make(Bytes(20, 0x5C)), 0, true, Bytes(20, 0x5C)},
        BlobCase {"FewPlainBytesStillDecode", mac_blob::Make(Bytes(7, 0x01)), 0, true, Bytes(7, 0x01)},
        BlobCase {"Only271Bytes", Truncated(mac_blob::Make(mac_blob::Address()), 271), 0, false, {}},
        BlobCase {"ExactlyTheHeader", Bytes(256, 0), 0, false, {}},
        BlobCase {"CipherOf44Bytes", Truncated(mac_blob::Make(Bytes(40, 0x01)), 300), 0, false, {}},
        BlobCase {"PaddingZero", WithPlainEnding(0x00), 0, false, {}},
        BlobCase {"PaddingAboveSixteen", WithPlainEnding(0x11), 0, false, {}},
        BlobCase {"PaddingBytesDisagree", WithPlainEnding(0x02), 0, false, {}},
        BlobCase {"NullBlob", Bytes(), 272, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeMacBlob, BytesOutsideTheIvAndCipherTextChangeNothing)
{
    Bytes blob = mac_blob::Make(mac_blob::Address());
    const Decoded reference = Decode(blob);
    ASSERT_EQ(reference.result, 1);
    // The two loops overwrite bytes 0 to 99 and 116 to 255, sparing the IV at 100 to 115.
    for (size_t i = 0; i < 100; ++i) {
        blob[i] = static_cast<uint8_t>(0xFF - i);
    }
    for (size_t i = 116; i < 256; ++i) {
        blob[i] = static_cast<uint8_t>(i * 13);
    }
    const Decoded scribbled = Decode(blob);
    EXPECT_EQ(scribbled.result, 1);
    EXPECT_EQ(scribbled.plain, reference.plain);

    // The IV is read: changing it changes the first plain block.
    blob[100] ^= 0x01;
    const Decoded otherIv = Decode(blob);
    ASSERT_EQ(otherIv.result, 1);
    // CBC XORs the IV into the first block, so a flipped IV bit flips the same plain bit. The
    // padding in bytes 8 to 15 stays intact, which is why decoding still succeeds.
    EXPECT_EQ(otherIv.plain[0], reference.plain[0] ^ 0x01);
}

TEST(DecodeMacBlob, NullOutputsAreRefused)
{
    const Bytes blob = mac_blob::Make(mac_blob::Address());
    uint32_t plainLen = 0;
    unsigned char* plain = nullptr;
    EXPECT_EQ(DecodeMacBlob(blob.data(), static_cast<uint32_t>(blob.size()), nullptr, &plainLen), 0);
    EXPECT_EQ(DecodeMacBlob(blob.data(), static_cast<uint32_t>(blob.size()), &plain, nullptr), 0);
    EXPECT_EQ(plain, nullptr);
}

}  // namespace
