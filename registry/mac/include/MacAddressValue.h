// The device's MAC address as the registry keeps it: the binary value "MacAddr" of a device
// key, whose bytes 100..115 are the initialisation vector and whose bytes from 256 on are the
// AES-256-CBC cipher text (PKCS#7 padding, the decryptor's built-in key) of a plain text
// beginning with the address as a 64-bit little-endian number.
//
//   DecodeMacBlob   checks and deciphers the value's bytes
//   ReadMacAddress  reads the value of one key and sets the record's two MAC fields
//
// Nothing is logged. No state of its own: safe on any number of threads for distinct
// records (the registry stand-in serialises its own accesses).
#pragma once

#include <cstdint>
#include <string>

#include "PairedDeviceInfo.h"

// Deciphers a "MacAddr" value of size bytes (at least 272; bytes 0..99 and 116..255 are not
// read). Returns 1 with *plain a buffer of *plainLen plain bytes, allocated with new[], which
// the caller releases with delete[]; 0 otherwise, with *plain null and *plainLen 0.
int32_t DecodeMacBlob(const unsigned char* blob, uint32_t size, unsigned char** plain, uint32_t* plainLen);

// Reads "MacAddr" below HKEY_USERS at keyPath (the device key's full path, SID text first).
// A value that deciphers to at least 8 bytes sets macAddrInt from its first 8; then macAddr
// becomes the text "XX:XX:XX:XX:XX:XX" of bytes 5 down to 0 of macAddrInt, and the result is
// true. No value (or one longer than 512 bytes) keeps macAddrInt and still sets the text.
// False, both fields unchanged, when a value is present but cannot be deciphered.
bool ReadMacAddress(std::wstring keyPath, PairedDeviceInfo& info);
