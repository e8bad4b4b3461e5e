// Descrambling of length-prefixed byte strings with the generator of LcgGenerator.h.
//
// Layout of a scrambled string: a 16-bit little-endian seed, the two length bytes
// (scrambled), then the scrambled data. The descramblers change the shared generator state;
// the thread-safety contract of LcgGenerator.h applies.
#pragma once

#include <cstdint>

// Descrambles in into out and sets *outLen to the decoded length. in must hold 4 + length
// bytes and out length bytes (at most 65,535); sizes are the caller's promise.
void DescrambleBytes(uint8_t* out, uint32_t* outLen, const uint8_t* in);

// Descrambles the 260-byte string that the decryption tables carry. out must have room for
// 256 bytes; a decoded length above what the string holds is cut to its 256 data bytes.
// Always returns 0.
int32_t ReadTableBytes(uint8_t* out, uint32_t* outLen);

// As ReadTableBytes; the first two arguments are ignored.
int32_t ReadTableBytesEx(void* ignoredFirst, void* ignoredSecond, uint8_t* out, uint32_t* outLen);
