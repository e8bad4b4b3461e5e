// The module's 32-bit linear congruential generator: state = state * 1103515245 + 12345
// (mod 2^32), starting from the configured seed when the library is loaded.
//
// The state is one process-wide unsynchronised variable, shared with the descramblers of
// Descrambler.h: callers that use it from several threads serialise those calls themselves.
#pragma once

#include <cstdint>

// Advances the generator and returns the new state.
uint32_t LcgNext();

// The generator's second entry point; behaves exactly as LcgNext.
uint32_t LcgNext2();

// Sets the state.
void LcgSeed(uint32_t seed);

// Fills n bytes, each the low byte of a new state; n = 0 leaves the state alone.
void LcgFill(uint8_t* buf, uint32_t n);
