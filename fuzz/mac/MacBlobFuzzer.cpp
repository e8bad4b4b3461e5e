// Feeds arbitrary "MacAddr" values to DecodeMacBlob: it must refuse or decipher without a
// memory fault, and a deciphered buffer must hold no more bytes than the cipher text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "MacAddressValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the value is caught.
    std::unique_ptr<unsigned char[]> blob(new unsigned char[size == 0 ? 1 : size]);
    if (size != 0) {
        std::memcpy(blob.get(), data, size);
    }
    unsigned char* plain = nullptr;
    uint32_t plainLen = 0;
    const int32_t result =
        DecodeMacBlob(size == 0 ? nullptr : blob.get(), static_cast<uint32_t>(size), &plain, &plainLen);
    const std::unique_ptr<unsigned char[]> owned(plain);
    if (result == 1) {
        if (!owned || size < 272 || plainLen >= size - 256) {
            __builtin_trap();
        }
        volatile unsigned char sink = 0;
        for (uint32_t i = 0; i < plainLen; ++i) {
            sink = static_cast<unsigned char>(sink ^ owned[i]);
        }
    } else if (result != 0 || owned) {
        __builtin_trap();
    }
    return 0;
}
