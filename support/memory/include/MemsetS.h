// Bounds-checked fill of a memory block.
//
// memset_s sets `count` bytes of `dest` to the low 8 bits of `c`, but never more than the
// `destMax` bytes the caller says `dest` holds, and answers every bad argument with a code
// instead of writing:
//   0    done (count bytes written; none when count is 0)
//   22   dest is null                                   (nothing written)
//   34   destMax is 0 or above 0x7fffffff                (nothing written; wins over 22)
//   162  count is larger than destMax                    (all destMax bytes written)
// It logs nothing, sets no errno and throws nothing. The accepted fill is never dropped as a
// dead store, so it can wipe a buffer that is freed right afterwards.
//
// Thread-safety: stateless; any number of threads may call it at once on their own buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest destination the fill accepts: 2^31 - 1 bytes.
constexpr std::size_t kMemsetSMaxDestSize = 0x7fffffffUL;

constexpr std::int32_t kMemsetSOk = 0;
constexpr std::int32_t kMemsetSNullDest = 22;
constexpr std::int32_t kMemsetSBadDestSize = 34;
constexpr std::int32_t kMemsetSCountTooLarge = 162;  // 34 + 0x80: the range error, after a reset

std::int32_t memset_s(void* dest, std::size_t destMax, int c, std::size_t count);
