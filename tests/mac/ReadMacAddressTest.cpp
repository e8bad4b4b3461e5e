/*
 * Stores "MacAddr" values in a registry kept below a scratch folder and checks what ReadMacAddress
 * makes of them. A value that deciphers to at least eight bytes sets the number and its text. If
 * there is no value, or it is too long or of another type, the call still succeeds and formats the
 * number already in the struct. A value that is read but cannot be decoded makes it return false
 * and leaves both fields alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "MacAddressValue.h"
#include "MacBlob.h"
#include "ScratchDir.h"
#include "qvfileutil/RegistryWriter.h"

namespace {

using mac_blob::Bytes;

const std::wstring kKeyPath = L"S-1-22-1-4242\\SOFTWARE\\Orvane\\Quorix\\Brisel\\Tenvo\\cast-01";

// Each case its own hive below its own scratch folder.
class ReadMacAddressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QV_REGISTRY_ROOT", scratch_.Str().c_str(), 1);
        // The root variable has to be set before this first registry call, so that the key lands
        // in the scratch folder.
        ASSERT_TRUE(Zel::RegistryWriter::CreateKey(HKEY_USERS, kKeyPath));
    }
    void TearDown() override { ::unsetenv("QV_REGISTRY_ROOT"); }

    static void StoreValue(const Bytes& value)
    {
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs
        // on.
        ASSERT_TRUE(Zel::RegistryWriter::SetBinary(HKEY_USERS, kKeyPath, L"MacAddr", value.data(), value.size()));
    }

    ScratchDir scratch_;
};

TEST_F(ReadMacAddressTest, DecipheredValueSetsTheNumberAndItsText)
{
    StoreValue(mac_blob::Make(mac_blob::Address()));
    PairedDeviceInfo info;
    EXPECT_TRUE(ReadMacAddress(kKeyPath, info));
    // The first byte is the lowest, so 00 11 ... 77 reads as 0x7766554433221100. The text runs
    // from byte 5 down to byte 0 and omits 66 and 77.
    EXPECT_EQ(static_cast<uint64_t>(info.macAddrInt), 0x7766554433221100ULL);
    EXPECT_EQ(info.macAddrInt & 0xFF, 0x00);
    EXPECT_EQ(info.macAddr, "55:44:33:22:11:00");
}

TEST_F(ReadMacAddressTest, TextUsesUpperCaseDigitsAndIgnoresTheTopTwoBytes)
{
    // The number takes the first eight of these ten bytes, and 11 22 are dropped. FF FF become its
    // top bytes, making it negative, and do not appear in the text.
    StoreValue(mac_blob::Make({0x0F, 0xAB, 0xCD, 0xEF, 0x9A, 0xBC, 0xFF, 0xFF, 0x11, 0x22}));
    PairedDeviceInfo info;
    EXPECT_TRUE(ReadMacAddress(kKeyPath, info));
    EXPECT_EQ(info.macAddr, "BC:9A:EF:CD:AB:0F");
    EXPECT_EQ(info.macAddrInt, static_cast<int64_t>(0xFFFFBC9AEFCDAB0FULL));
}

TEST_F(ReadMacAddressTest, NoValueFormatsTheCurrentNumber)
{
    // SetUp created the key but no value, so the initial number 0 is formatted.
    PairedDeviceInfo fresh;
    EXPECT_TRUE(ReadMacAddress(kKeyPath, fresh));
    EXPECT_EQ(fresh.macAddr, "00:00:00:00:00:00");

    PairedDeviceInfo known;
    known.macAddrInt = 0x0000AABBCCDDEEFFLL;  // bytes FF EE DD CC BB AA 00 00, lowest first
    EXPECT_TRUE(ReadMacAddress(kKeyPath, known));
    EXPECT_EQ(known.macAddr, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(known.macAddrInt, 0x0000AABBCCDDEEFFLL);

    PairedDeviceInfo noKey;
    EXPECT_TRUE(ReadMacAddress(L"S-1-22-1-4242\\SOFTWARE\\missing", noKey));
    EXPECT_EQ(noKey.macAddr, "00:00:00:00:00:00");
}

TEST_F(ReadMacAddressTest, ValueLongerThanTheBufferIsNotDeciphered)
{
    // The 300 bytes are padded to 304. Such a value is treated like a missing one: the number
    // stays and only its text is built.
    StoreValue(mac_blob::Make(Bytes(300, 0x01)));  // 256 + 304 bytes
    PairedDeviceInfo info;
    info.macAddrInt = 0x010203040506LL;
    EXPECT_TRUE(ReadMacAddress(kKeyPath, info));
    EXPECT_EQ(info.macAddrInt, 0x010203040506LL);
    EXPECT_EQ(info.macAddr, "01:02:03:04:05:06");
}

TEST_F(ReadMacAddressTest, ValueOfAnotherTypeCountsAsNoValue)
{
    // The text looks like an address but is not parsed, because the value has the wrong type.
    ASSERT_TRUE(Zel::RegistryWriter::SetText(HKEY_USERS, kKeyPath, L"MacAddr", L"00:11:22:33:44:55"));
    PairedDeviceInfo info;
    EXPECT_TRUE(ReadMacAddress(kKeyPath, info));
    EXPECT_EQ(info.macAddr, "00:00:00:00:00:00");
}

struct Refused {
    const char* name;
    Bytes value;
};

void PrintTo(const Refused& c, std::ostream* os)
{
    *os << c.name;
}

Bytes Shortened(Bytes blob, size_t size)
{
    blob.resize(size);
    return blob;
}

Bytes BadPadding()
{
    Bytes plain(16, 0x33);
    // A last byte of 0 is not a valid padding length, which runs from 1 to 16.
    plain[15] = 0x00;
    return mac_blob::Make(plain, false);
}

class RefusedValues : public ReadMacAddressTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedValues, LeaveBothFieldsAsTheyWere)
{
    StoreValue(GetParam().value);
    PairedDeviceInfo fresh;
    EXPECT_FALSE(ReadMacAddress(kKeyPath, fresh));
    EXPECT_EQ(fresh.macAddrInt, 0);
    EXPECT_TRUE(fresh.macAddr.empty());

    // Starts from filled fields, so a partial update would show: formatting the number would
    // replace "kept".
    PairedDeviceInfo known;
    known.macAddrInt = 0x112233445566LL;
    known.macAddr = "kept";
    EXPECT_FALSE(ReadMacAddress(kKeyPath, known));
    EXPECT_EQ(known.macAddrInt, 0x112233445566LL);
    EXPECT_EQ(known.macAddr, "kept");
}

// Seven plain bytes decipher correctly but are too few for the eight-byte number, so the refusal
// comes after decoding. The 300-byte case leaves 44 cipher bytes.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedValues,
    ::testing::Values(Refused {"Only271Bytes", Shortened(mac_blob::Make(mac_blob::Address()), 271)},
                      Refused {"OneByte", Bytes(1, 0x01)},
                      Refused {"FewerThanEightPlainBytes", mac_blob::Make(Bytes(7, 0x09))},
                      Refused {"CipherNoMultipleOfSixteen", Shortened(mac_blob::Make(Bytes(40, 0x01)), 300)},
                      Refused {"BadPadding", BadPadding()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
