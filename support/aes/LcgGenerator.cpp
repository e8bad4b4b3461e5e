#include "LcgGenerator.h"

#include "AesBuiltInSettings.h"
#include "LcgState.h"

static_assert(DM_AES_GENERATOR_START <= UINT64_C(0xFFFFFFFF), "DM_AES_GENERATOR_SEED must fit in 32 bits");

namespace AesInternal {

// Constant-initialised, so it holds its start value before any code of the library runs.
uint32_t generatorState = static_cast<uint32_t>(DM_AES_GENERATOR_START);

}  // namespace AesInternal

uint32_t LcgNext()
{
    AesInternal::generatorState = AesInternal::LcgStep(AesInternal::generatorState);
    return AesInternal::generatorState;
}

uint32_t LcgNext2()
{
    return LcgNext();
}

void LcgSeed(uint32_t seed)
{
    AesInternal::generatorState = seed;
}

void LcgFill(uint8_t* buf, uint32_t n)
{
    if (buf == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        buf[i] = static_cast<uint8_t>(LcgNext() & 0xFFU);
    }
}
