#include "winshim/WinGuid.h"

#include <cstring>

#include "winshim/WinRandom.h"

HRESULT CoCreateGuid(GUID* guid)
{
    if (guid == nullptr) {
        return E_INVALIDARG;
    }
    unsigned char bytes[16];
    if (!WinShim::FillRandom(bytes, sizeof bytes)) {
        return E_FAIL;
    }
    GUID made {};
    std::memcpy(&made.Data1, bytes, 4);
    std::memcpy(&made.Data2, bytes + 4, 2);
    std::memcpy(&made.Data3, bytes + 6, 2);
    std::memcpy(made.Data4, bytes + 8, 8);
    // Mark it as a random (version 4, RFC 4122 variant) GUID, as the system generator does.
    made.Data3 = static_cast<uint16_t>((made.Data3 & 0x0FFFu) | 0x4000u);
    made.Data4[0] = static_cast<uint8_t>((made.Data4[0] & 0x3Fu) | 0x80u);
    *guid = made;
    return S_OK;
}
