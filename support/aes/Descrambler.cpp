/*
 * Recovers byte strings by XORing them with the low bytes of successive LcgStep values. The input
 * starts with a two-byte seed and a two-byte masked length, and the data follows. DescrambleBytes
 * takes such input from the caller, while ReadTableBytes first gathers it from the decryption
 * tables. Both go through Descramble, which overwrites the shared AesInternal::generatorState.
 */
#include "Descrambler.h"

#include "AesDecryptTables.h"
#include "LcgState.h"

namespace {

constexpr uint32_t kHeadBytes = 4;
constexpr uint32_t kTableStringData = 256;
constexpr int kFirstGroup = 4;
constexpr int kLastFullGroup = 19;

// The descrambling itself; capacity bounds the data bytes that in holds (and out receives).
void Descramble(uint8_t* out, uint32_t* outLen, const uint8_t* in, uint32_t capacity)
{
    using AesInternal::LcgStep;
    const uint32_t seed = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8);
    const uint32_t x1 = LcgStep(seed);
    const uint32_t x2 = LcgStep(x1);
    AesInternal::generatorState = x2;
    // The first two steps unmask the length, low byte first: a stored 0x14 with a low byte of 0x10
    // in x1 gives 4. Data bytes therefore start with the third step.
    uint32_t length =
        (static_cast<uint32_t>(in[2]) ^ (x1 & 0xFFU)) | ((static_cast<uint32_t>(in[3]) ^ (x2 & 0xFFU)) << 8);
    if (length > capacity) {
        length = capacity;
    }
    *outLen = length;
    for (uint32_t i = 0; i < length; ++i) {
        AesInternal::generatorState = LcgStep(AesInternal::generatorState);
        out[i] = static_cast<uint8_t>(in[kHeadBytes + i] ^ (AesInternal::generatorState & 0xFFU));
    }
}

// XORs the same entry of four neighbouring tables and picks one byte of the result; group 4 means
// tables 16 to 19. AesDecryptBlock reads the same tables, so a change to them can change this
// string as well.
uint8_t GroupByte(int group, int position, int entry)
{
    const uint32_t* tables = AesInternal::kDecryptTables;
    const uint32_t mixed = tables[(4 * group) * 256 + entry] ^ tables[(4 * group + 1) * 256 + entry] ^
                           tables[(4 * group + 2) * 256 + entry] ^ tables[(4 * group + 3) * 256 + entry];
    return static_cast<uint8_t>((mixed >> (8 * position)) & 0xFFU);
}

}  // namespace

void DescrambleBytes(uint8_t* out, uint32_t* outLen, const uint8_t* in)
{
    if (out == nullptr || outLen == nullptr || in == nullptr) {
        return;
    }
    // A 16-bit length never exceeds this bound, so nothing is cut: in must hold 4 bytes plus the
    // decoded length, and out must have room for that length.
    Descramble(out, outLen, in, 0xFFFFU);
}

int32_t ReadTableBytes(uint8_t* out, uint32_t* outLen)
{
    if (out == nullptr || outLen == nullptr) {
        return 0;
    }
    uint8_t derived[kHeadBytes + kTableStringData] = {};
    uint32_t next = 0;
    // The 16 full groups give 16 bytes each, 256 in all; the 4 bytes taken from group 20 below
    // fill derived to its 260.
    for (int group = kFirstGroup; group <= kLastFullGroup; ++group) {
        for (int position = 0; position < 4; ++position) {
            for (int entry = 0; entry < 4; ++entry) {
                derived[next++] = GroupByte(group, position, entry);
            }
        }
    }
    for (int entry = 0; entry < 4; ++entry) {
        derived[next++] = GroupByte(kLastFullGroup + 1, 0, entry);
    }
    // The string holds 256 data bytes; a length decoded above that must not read or write past.
    Descramble(out, outLen, derived, kTableStringData);
    return 0;
}

int32_t ReadTableBytesEx(void* ignoredFirst, void* ignoredSecond, uint8_t* out, uint32_t* outLen)
{
    return ReadTableBytes(out, outLen);
}
