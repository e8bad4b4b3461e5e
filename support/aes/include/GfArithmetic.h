// Arithmetic in GF(2^128) on 16-byte values in GCM's bit order: byte 0 is the most
// significant and bit 7 of byte 0 is the coefficient of x^0.
//
// Pure functions of their arguments; safe on any number of threads.
#pragma once

#include <cstdint>

// a = a XOR b, all 16 bytes.
void GfXorBlock(uint8_t* a, const uint8_t* b);

// Shifts the 128-bit value right by one bit; the bit shifted out of byte 15 is lost.
void GfShiftRight(uint8_t* v);

// Shifts right by one bit and, when bit 0 of byte 15 was set, XORs r into byte 0.
// With r = 0xE1 this is GCM's multiplication by x.
void GfMulX(uint8_t* v, uint8_t r);
