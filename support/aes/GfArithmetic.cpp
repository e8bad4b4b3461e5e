/*
 * Changes 16-byte values in place; a null argument leaves them untouched.
 */
#include "GfArithmetic.h"

void GfXorBlock(uint8_t* a, const uint8_t* b)
{
    if (a == nullptr || b == nullptr) {
        return;
    }
    for (int i = 0; i < 16; ++i) {
        a[i] = static_cast<uint8_t>(a[i] ^ b[i]);
    }
}

void GfShiftRight(uint8_t* v)
{
    if (v == nullptr) {
        return;
    }
    // Runs downwards so that v[i - 1] is still unshifted when v[i] takes its low bit.
    for (int i = 15; i > 0; --i) {
        v[i] = static_cast<uint8_t>((v[i - 1] << 7) | (v[i] >> 1));
    }
    v[0] = static_cast<uint8_t>(v[0] >> 1);
}

void GfMulX(uint8_t* v, uint8_t r)
{
    if (v == nullptr) {
        return;
    }
    // Read first, because the shift discards it.
    const bool carry = (v[15] & 0x01U) != 0;
    GfShiftRight(v);
    if (carry) {
        v[0] = static_cast<uint8_t>(v[0] ^ r);
    }
}
