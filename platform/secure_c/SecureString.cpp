#include "secure_c/SecureString.h"

#include <cerrno>
#include <cstring>

errno_t strcpy_s(char* dest, size_t destSize, const char* src)
{
    if (dest == nullptr) {
        return EINVAL;
    }
    if (destSize == 0 || destSize > SECURE_C_RSIZE_MAX) {
        return ERANGE;
    }
    if (src == nullptr) {
        dest[0] = '\0';
        return EINVAL;
    }
    // Scan at most destSize bytes of src, so an unterminated or overlong source is never read
    // further than the copy could reach.
    const size_t length = strnlen(src, destSize);
    if (length == destSize) {
        dest[0] = '\0';
        return ERANGE;
    }
    std::memmove(dest, src, length + 1);
    return 0;
}
