// The registry hive's parser. A hive that parses must serialise to the very bytes it was read
// from (so a read-modify-write changes nothing but what it meant to), and its size must be
// what the writer reckons before it writes.
//
// Input: the first byte chooses how the rest is taken: even, as a whole hive file; odd, as a
// hive body that the fuzzer wraps with the header and the matching checksum, so that mutations
// reach the parser's structure checks rather than stopping at the checksum.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Hive.h"

namespace {

std::string Wrapped(const std::string& body)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : body) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    std::string file = "QVHIVE1\n" + body;
    for (int i = 0; i < 8; ++i) {
        file.push_back(static_cast<char>((hash >> (8 * i)) & 0xFF));
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string bytes = (data[0] & 1) != 0 ? Wrapped(rest) : rest;

    Zel::hive::Key root;
    root.name = L"untouched";
    if (!Zel::hive::Parse(bytes, root)) {
        if (root.name != L"untouched" || !root.values.empty() || !root.subKeys.empty()) {
            __builtin_trap();  // a refused hive leaves the tree alone
        }
        return 0;
    }
    if (Zel::hive::Serialize(root) != bytes || Zel::hive::SerializedSize(root) != bytes.size()) {
        __builtin_trap();
    }
    return 0;
}
