// AES-256 through OpenSSL, the independent reference against which the tests check the
// table-driven decryptor. Test code only; each call owns its own cipher context.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace openssl_ref {

using Bytes = std::vector<uint8_t>;

inline Bytes Run(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, const uint8_t* iv, const Bytes& input,
                 bool padding)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) {
        throw std::runtime_error("cipher init failed");
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    Bytes output(input.size() + 32);
    int written = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), output.data() + written, &tail) != 1) {
        throw std::runtime_error("cipher run failed");
    }
    output.resize(static_cast<size_t>(written + tail));
    return output;
}

// CBC encryption with PKCS#7 padding (padding true) or of whole blocks as they are.
inline Bytes EncryptCbc(const uint8_t* key, const uint8_t* iv, const Bytes& plain, bool padding = true)
{
    return Run(EVP_aes_256_cbc(), true, key, iv, plain, padding);
}

// One block deciphered with AES-256 (ECB of a single block).
inline Bytes DecryptBlock(const uint8_t* key, const Bytes& block)
{
    return Run(EVP_aes_256_ecb(), false, key, nullptr, block, false);
}

inline Bytes EncryptBlock(const uint8_t* key, const Bytes& block)
{
    return Run(EVP_aes_256_ecb(), true, key, nullptr, block, false);
}

}  // namespace openssl_ref
