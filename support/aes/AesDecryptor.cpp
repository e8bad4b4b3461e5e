/*
 * Deciphers 16-byte blocks by table lookups and undoes CBC chaining on top of that. There is no
 * key argument: a block's result depends only on the input and on AesInternal::kDecryptTables.
 * Both CBC functions check their arguments, copy the caller's iv into a local chain block and run
 * DecryptChained; the unpadding one holds back the last block until its padding has been checked.
 */
#include "AesDecryptor.h"

#include <cstring>

#include "AesDecryptTables.h"

namespace {

constexpr uint32_t kBlock = 16;
constexpr int kRounds = 14;

// Lowest byte first, whatever the machine's order: 01 02 03 04 gives 0x04030201. The casts come
// before the shifts because a byte would otherwise be promoted to signed int, where a shift by 24
// can overflow.
uint32_t LoadWord(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void StoreWord(uint32_t w, uint8_t* p)
{
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
}

void XorBlock(uint8_t* target, const uint8_t* with)
{
    for (uint32_t i = 0; i < kBlock; ++i) {
        target[i] = static_cast<uint8_t>(target[i] ^ with[i]);
    }
}

// Blocks 0 .. count - 1 deciphered into out and unchained; chain ends as the last cipher block.
void DecryptChained(uint8_t* chain, const uint8_t* in, uint32_t count, uint8_t* out)
{
    // The chain is XORed in before it is replaced by the current cipher block. That block is read
    // from in after out has been written, so the two buffers must not overlap here, unlike in
    // AesDecryptBlock. With count 0 the chain stays as it was.
    for (uint32_t i = 0; i < count; ++i) {
        AesDecryptBlock(in + kBlock * i, out + kBlock * i);
        XorBlock(out + kBlock * i, chain);
        std::memcpy(chain, in + kBlock * i, kBlock);
    }
}

// Zero must be refused: blocks - 1 in AesCbcDecryptUnpad would wrap around. A length of 20 fails
// too, as 20 % 16 = 4.
bool ValidLength(uint32_t len)
{
    return len != 0 && len % kBlock == 0;
}

}  // namespace

int32_t AesDecryptBlock(const uint8_t* in, uint8_t* out)
{
    if (in == nullptr || out == nullptr) {
        return 0;
    }
    // All four words are read before anything is written, so in and out may coincide.
    uint32_t s0 = LoadWord(in);
    uint32_t s1 = LoadWord(in + 4);
    uint32_t s2 = LoadWord(in + 8);
    uint32_t s3 = LoadWord(in + 12);
    const uint32_t* round = AesInternal::kDecryptTables;
    // A round uses 16 tables of 256 words, four for each output word, so round moves on by 4096
    // words and the loop spans 14 * 4096 = 57344. In round 1, table 5 starts at word 4096 + 1280 =
    // 5376. The new words wait in t0 to t3 because each one needs bytes of all four old words.
    for (int r = 0; r < kRounds; ++r, round += 16 * 256) {
        const uint32_t t0 = round[0 * 256 + (s0 & 0xFFU)] ^ round[1 * 256 + ((s3 >> 8) & 0xFFU)] ^
                            round[2 * 256 + ((s2 >> 16) & 0xFFU)] ^ round[3 * 256 + (s1 >> 24)];
        const uint32_t t1 = round[4 * 256 + (s1 & 0xFFU)] ^ round[5 * 256 + ((s0 >> 8) & 0xFFU)] ^
                            round[6 * 256 + ((s3 >> 16) & 0xFFU)] ^ round[7 * 256 + (s2 >> 24)];
        const uint32_t t2 = round[8 * 256 + (s2 & 0xFFU)] ^ round[9 * 256 + ((s1 >> 8) & 0xFFU)] ^
                            round[10 * 256 + ((s0 >> 16) & 0xFFU)] ^ round[11 * 256 + (s3 >> 24)];
        const uint32_t t3 = round[12 * 256 + (s3 & 0xFFU)] ^ round[13 * 256 + ((s2 >> 8) & 0xFFU)] ^
                            round[14 * 256 + ((s1 >> 16) & 0xFFU)] ^ round[15 * 256 + (s0 >> 24)];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    StoreWord(s0, out);
    StoreWord(s1, out + 4);
    StoreWord(s2, out + 8);
    StoreWord(s3, out + 12);
    return 0;
}

int32_t AesCbcDecryptUnpad(const uint8_t* iv, const uint8_t* in, uint32_t len, uint8_t* out, uint32_t* outLen)
{
    if (!ValidLength(len) || iv == nullptr || in == nullptr || out == nullptr || outLen == nullptr) {
        return -1;
    }
    const uint32_t blocks = len / kBlock;
    uint8_t chain[kBlock];
    std::memcpy(chain, iv, kBlock);
    DecryptChained(chain, in, blocks - 1, out);

    // The last block goes to a local buffer, so refused padding leaves *outLen and the final 16
    // bytes of out unwritten; earlier blocks are already in out by then. With a single block,
    // chain is still the iv.
    uint8_t last[kBlock];
    AesDecryptBlock(in + kBlock * (blocks - 1), last);
    XorBlock(last, chain);

    const uint8_t pad = last[kBlock - 1];
    // Above 16, kBlock - pad would wrap around and the loop below would index before the buffer.
    if (pad == 0 || pad > kBlock) {
        return -1;
    }
    for (uint32_t k = 1; k < pad; ++k) {
        if (last[kBlock - 1 - k] != pad) {
            return -1;
        }
    }
    *outLen = len - pad;
    // Only the text bytes are copied: with len 32 and pad 5, *outLen is 27 and 11 bytes go out. A
    // pad of 16 copies nothing.
    std::memcpy(out + kBlock * (blocks - 1), last, kBlock - pad);
    return 0;
}

// Writes all len bytes to out, any padding included and unchecked.
int32_t AesCbcDecrypt(const uint8_t* iv, const uint8_t* in, uint32_t len, uint8_t* out)
{
    if (!ValidLength(len) || iv == nullptr || in == nullptr || out == nullptr) {
        return -1;
    }
    uint8_t chain[kBlock];
    std::memcpy(chain, iv, kBlock);
    DecryptChained(chain, in, len / kBlock, out);
    return 0;
}
