// The decryptor's constant lookup tables, generated at build time from the configured key
// (see generator/AesTableGenerator.cpp for how the inverse cipher is spread over them).
//
// Table t = 16r + 4j + k occupies entries 256t to 256t + 255: round r, output word j,
// input byte position k. Constant data; safe to read from any number of threads.
#pragma once

#include <cstdint>

namespace AesInternal {

constexpr int kDecryptTableCount = 224;

extern const uint32_t kDecryptTables[kDecryptTableCount * 256];

}  // namespace AesInternal
