// AES-256 decryption, one block or CBC, under the built-in key that only the generated
// lookup tables hold: no key is passed in and no key schedule runs.
//
// Results are 0 on success and -1 (0xFFFFFFFF) on a bad argument or bad padding; nothing is
// logged. The operations share nothing but constant tables: any number of threads may call
// them at once.
#pragma once

#include <cstdint>

// Deciphers one 16-byte block; in and out may be the same block. Always returns 0.
int32_t AesDecryptBlock(const uint8_t* in, uint8_t* out);

// CBC decryption of len bytes (a non-zero multiple of 16) followed by PKCS#7 unpadding.
// out must have room for len bytes and must not overlap in; on success *outLen is the plain
// length (at most len - 1 bytes are written). outLen is only written, never read. After a
// padding failure out holds the plain text of all blocks but the last, to be discarded.
int32_t AesCbcDecryptUnpad(const uint8_t* iv, const uint8_t* in, uint32_t len, uint8_t* out, uint32_t* outLen);

// CBC decryption of len bytes (a non-zero multiple of 16) into out (len bytes, not
// overlapping in); padding is not examined.
int32_t AesCbcDecrypt(const uint8_t* iv, const uint8_t* in, uint32_t len, uint8_t* out);
