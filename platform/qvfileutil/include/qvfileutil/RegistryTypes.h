// Handle, access-mask and value-type names of the registry stand-in, spelled as the Windows
// registry spells them so that callers read like their Windows counterparts.
//
// A root key (HKEY_USERS, HKEY_CURRENT_USER) is a fixed tag, never a pointer to anything; it
// selects where in the hive a key path starts. Plain constants: safe from any thread.
#pragma once

#include <cstdint>

#define QVFILEUTIL_API __attribute__((visibility("default")))

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = unsigned long;

// The predefined roots carry the values Windows gives them.
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u)))

// Access rights a registry object is made with; each operation needs the rights named beside it
// in Registry.h.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_STANDARD_DELETE = 0x00010000;  // the standard DELETE right
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Value types the hive stores.
constexpr std::uint32_t REG_SZ = 1;      // text of UTF-16 code units
constexpr std::uint32_t REG_BINARY = 3;  // bytes
constexpr std::uint32_t REG_DWORD = 4;   // 32-bit number
