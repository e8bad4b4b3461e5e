// The generator state shared by the generator operations and the descramblers.
// One unsynchronised process-wide variable (see LcgGenerator.h for the contract).
#pragma once

#include <cstdint>

namespace AesInternal {

extern uint32_t generatorState;

constexpr uint32_t LcgStep(uint32_t state)
{
    return state * 1103515245U + 12345U;
}

}  // namespace AesInternal
