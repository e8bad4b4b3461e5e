/*
 * Checks provider handles, random bytes and GUIDs. A handle is acquired, drawn from and released,
 * and failures are read through GetLastError, while CoCreateGuid returns its own status.
 * CryptGenRandom and CoCreateGuid draw from one replaceable source.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "winshim/WinCrypt.h"
#include "winshim/WinError.h"
#include "winshim/WinGuid.h"
#include "winshim/WinRandom.h"

namespace {

TEST(WinShimCrypt, KeyContainerLifecycle)
{
    HCRYPTPROV provider = 0;
    const wchar_t* name = L"WinShimCryptTestContainer";
    // Opening without CRYPT_NEWKEYSET needs an existing container, so this name must be unused
    // when the test starts.
    EXPECT_EQ(CryptAcquireContextW(&provider, name, nullptr, PROV_RSA_FULL, 0), 0);
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    ASSERT_EQ(CryptAcquireContextW(&provider, name, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET), 1);
    BYTE bytes[32] = {};
    EXPECT_EQ(CryptGenRandom(provider, sizeof bytes, bytes), 1);
    EXPECT_EQ(CryptReleaseContext(provider, 0), 1);
    // Released: the handle no longer draws.
    EXPECT_EQ(CryptGenRandom(provider, sizeof bytes, bytes), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    HCRYPTPROV again = 0;
    // Releasing a handle does not remove its container: creating it again is refused, while plain
    // opening works.
    EXPECT_EQ(CryptAcquireContextW(&again, name, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET), 0);
    EXPECT_EQ(GetLastError(), NTE_EXISTS);
    ASSERT_EQ(CryptAcquireContextW(&again, name, nullptr, PROV_RSA_FULL, 0), 1);
    EXPECT_EQ(CryptReleaseContext(again, 0), 1);

    HCRYPTPROV verify = 0;
    ASSERT_EQ(CryptAcquireContextW(&verify, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT), 1);
    EXPECT_EQ(CryptReleaseContext(verify, 0), 1);
    EXPECT_EQ(CryptAcquireContextW(&verify, name, nullptr, 24, 0), 0);
    EXPECT_EQ(GetLastError(), NTE_BAD_PROV_TYPE);
    EXPECT_EQ(CryptAcquireContextW(nullptr, name, nullptr, PROV_RSA_FULL, 0), 0);
}

TEST(WinShimCrypt, FailingSource)
{
    HCRYPTPROV provider = 0;
    ASSERT_EQ(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT), 1);
    WinShim::SetRandomSourceForTesting([](void*, size_t) { return false; });
    BYTE bytes[2] = {};
    EXPECT_EQ(CryptGenRandom(provider, 2, bytes), 0);
    EXPECT_EQ(GetLastError(), NTE_FAIL);
    GUID guid {};
    EXPECT_EQ(CoCreateGuid(&guid), E_FAIL);
    // Put back before the next draw, which must succeed on the same handle; later tests need the
    // real source too.
    WinShim::SetRandomSourceForTesting(nullptr);
    EXPECT_EQ(CryptGenRandom(provider, 2, bytes), 1);
    EXPECT_EQ(CryptReleaseContext(provider, 0), 1);
}

TEST(WinShimGuid, RandomVersionFour)
{
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        GUID guid {};
        ASSERT_EQ(CoCreateGuid(&guid), S_OK);
        // The top four bits of Data3 hold version 4, and the top two bits of Data4[0] are binary
        // 10, so that byte lies between 0x80 and 0xBF.
        EXPECT_EQ(guid.Data3 >> 12, 4);
        EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
        seen.insert(std::string(reinterpret_cast<const char*>(&guid), sizeof guid));
    }
    EXPECT_EQ(seen.size(), 16u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

}  // namespace
