// Builds a "MacAddr" registry value the way the device import expects to find it: 100 filler
// bytes, the 16-byte initialisation vector, 140 filler bytes, then the AES-256-CBC cipher text
// (PKCS#7 padding, the configured built-in key) of the address as a 64-bit little-endian
// number. Filler and IV are random, since the reader ignores the filler and any IV works.
//
// For tools and tests only: it holds the configured key, which the library never exposes.
// Stateless; safe on any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace regwrite {

// "AA:BB:CC:DD:EE:FF" (hex digits of either case) into the number whose byte 5 is AA and byte
// 0 is FF, bytes 6 and 7 zero. False, number unchanged, for any other text.
bool ParseMacText(const std::string& text, uint64_t& number);

// The enciphered value of number (272 bytes). False, value unchanged, when the cipher or the
// random source fails.
bool EncipherMacValue(uint64_t number, std::vector<uint8_t>& value);

}  // namespace regwrite
