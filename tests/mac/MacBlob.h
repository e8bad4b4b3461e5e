// "MacAddr" values for the tests, enciphered with OpenSSL under the configured key in the
// registry layout: 100 filler bytes, the 16-byte IV, 140 filler bytes, the cipher text.
#pragma once

#include <cstdint>
#include <vector>

#include "AesConfiguredKey.h"
#include "OpenSslAes.h"

namespace mac_blob {

using Bytes = std::vector<uint8_t>;

inline Bytes Iv()
{
    return {0x3A, 0x91, 0x0C, 0x5D, 0xE2, 0x47, 0xB8, 0x16, 0x6F, 0x20, 0xD4, 0x89, 0x7B, 0xC3, 0x05, 0xAE};
}

// padded: PKCS#7 by OpenSSL; otherwise plain must be whole blocks and is enciphered as it is.
inline Bytes Make(const Bytes& plain, bool padded = true, uint8_t filler = 0x00)
{
    Bytes blob(256, filler);
    const Bytes iv = Iv();
    std::copy(iv.begin(), iv.end(), blob.begin() + 100);
    const Bytes cipher = openssl_ref::EncryptCbc(kAesConfiguredKey, iv.data(), plain, padded);
    blob.insert(blob.end(), cipher.begin(), cipher.end());
    return blob;
}

inline Bytes Address()
{
    return {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
}

}  // namespace mac_blob
