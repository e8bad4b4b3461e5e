#include "MemsetS.h"

#include <cstring>

namespace {

using FillFunction = void* (*)(void*, int, std::size_t);

}  // namespace

std::int32_t memset_s(void* dest, std::size_t destMax, int c, std::size_t count)
{
    if (destMax <= kMemsetSMaxDestSize && dest != nullptr && count <= destMax) {
        // Reading the function back through a volatile keeps the compiler from proving the
        // call is plain memset, so a wipe right before free() survives optimisation.
        FillFunction volatile fill = std::memset;
        FillFunction call = fill;
        call(dest, c, count);
        return kMemsetSOk;
    }
    if (destMax == 0 || destMax > kMemsetSMaxDestSize) {
        return kMemsetSBadDestSize;
    }
    if (dest == nullptr) {
        return kMemsetSNullDest;
    }
    // count > destMax: fill what the destination holds, so the caller never keeps stale
    // bytes it meant to clear, and report the range error.
    std::memset(dest, c, destMax);
    return kMemsetSCountTooLarge;
}
