// Stand-in for the bounds-checking string library: strcpy_s with the usual bounds-checked
// contract.
//
//   strcpy_s(dest, destSize, src) copies src with its terminating NUL into dest when it fits
//   into destSize bytes and returns 0. Otherwise it returns non-zero:
//     EINVAL  dest or src is null (dest, when given and destSize allows, becomes the empty text);
//     ERANGE  destSize is 0 or beyond SECURE_C_RSIZE_MAX (nothing written), or src with its
//             terminator does not fit (dest becomes the empty text).
//   Bytes behind the terminator are never touched, and nothing is ever written past destSize.
//
// Thread-safety: stateless; callers must not share the destination while it is written.
#pragma once

#include <cstddef>
#include <cstdint>

#define SECURE_C_API __attribute__((visibility("default")))

typedef int errno_t;

// Sizes above this are taken for a negative size converted to unsigned and refused.
#define SECURE_C_RSIZE_MAX (SIZE_MAX >> 1)

SECURE_C_API errno_t strcpy_s(char* dest, size_t destSize, const char* src);
