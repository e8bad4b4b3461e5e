// The decryption operations share only constant tables: threads decipher at once and each
// gets exactly what a lone caller gets.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "AesConfiguredKey.h"
#include "AesDecryptor.h"
#include "OpenSslAes.h"

namespace {

using openssl_ref::Bytes;

TEST(AesConcurrency, ThreadsDecipherAtOnce)
{
    const uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    constexpr int kThreads = 8;
    std::vector<Bytes> plains;
    std::vector<Bytes> ciphers;
    for (int t = 0; t < kThreads; ++t) {
        // Thread t gets 40 + t bytes of value t. The lengths 40 to 47 all pad to 48, so the
        // ciphers are equally long, yet a result mixed up between threads differs in both length
        // and content.
        plains.emplace_back(static_cast<size_t>(40 + t), static_cast<uint8_t>(t));
        ciphers.push_back(openssl_ref::EncryptCbc(kAesConfiguredKey, iv, plains.back()));
    }
    // One counter per thread: each thread touches only its own element, so no lock is needed.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the vectors captured by
        // reference outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            const Bytes& cipher = ciphers[static_cast<size_t>(t)];
            for (int round = 0; round < 500; ++round) {
                Bytes out(cipher.size());
                uint32_t outLen = 0;
                if (AesCbcDecryptUnpad(iv, cipher.data(), static_cast<uint32_t>(cipher.size()), out.data(), &outLen) !=
                    0) {
                    ++mismatches[static_cast<size_t>(t)];
                    // After a failure outLen says nothing about out, so the comparison is skipped
                    // and the round counts once.
                    continue;
                }
                out.resize(outLen);
                if (out != plains[static_cast<size_t>(t)]) {
                    ++mismatches[static_cast<size_t>(t)];
                }
            }
        });
    }
    // Joining first makes the counters complete and free to read in this thread.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
