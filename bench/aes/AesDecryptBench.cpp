// One block of AesDecryptBlock beside OpenSSL's AES-256 decryption of one block under the
// same key, and the floor of the loop itself (a 16-byte copy through the same buffers).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "AesConfiguredKey.h"
#include "AesDecryptor.h"

namespace {

// One ciphertext block that all the benchmarks here read. It is not const, so DoNotOptimize(block)
// can tell the compiler that its bytes may have changed.
alignas(16) uint8_t block[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};

void BM_BlockCopyFloor(benchmark::State& state)
{
    alignas(16) uint8_t out[16];
    for (auto _ : state) {
        // Makes the compiler treat the input as new in every pass. Without it the work could be
        // done once, or folded into a constant. DoNotOptimize(out) and ClobberMemory then force
        // the result to be written.
        benchmark::DoNotOptimize(block);
        std::memcpy(out, block, sizeof(out));
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void BM_AesDecryptBlock(benchmark::State& state)
{
    alignas(16) uint8_t out[16];
    for (auto _ : state) {
        benchmark::DoNotOptimize(block);
        AesDecryptBlock(block, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void BM_OpenSslDecryptBlock(benchmark::State& state)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // The null test comes first, so a failed allocation is not passed on. The key schedule is set
    // up here, outside the timed loop. ECB takes no IV and chains nothing, so one context serves
    // every iteration.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, kAesConfiguredKey, nullptr) != 1) {
        state.SkipWithError("OpenSSL context");
        return;
    }
    // With padding on, OpenSSL holds back the last decrypted block until the final call; with it
    // off, each 16-byte update writes its block at once.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    alignas(16) uint8_t out[32];
    int written = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(block);
        EVP_DecryptUpdate(ctx.get(), out, &written, block, 16);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_BlockCopyFloor);
BENCHMARK(BM_AesDecryptBlock);
BENCHMARK(BM_OpenSslDecryptBlock);

BENCHMARK_MAIN();
