/*
 * Imitates the Windows calls that open a crypto provider, draw random bytes and release it. One
 * process-wide KeyStore, guarded by its mutex, records container names and open handles. A handle
 * from CryptAcquireContextW must be in the open set for the other two calls to accept it.
 * Containers live in memory only and hold no keys.
 */
#include "winshim/WinCrypt.h"

#include <mutex>
#include <set>
#include <string>

#include "winshim/WinError.h"
#include "winshim/WinRandom.h"

namespace {

struct KeyStore {
    std::mutex mutex;
    std::set<std::wstring> containers;
    std::set<HCRYPTPROV> open;
    // Starts at 1, so the first handles differ from zero.
    HCRYPTPROV next = 1;
};

KeyStore& Store()
{
    static KeyStore store;
    return store;
}

BOOL Fail(uint32_t code)
{
    SetLastError(code);
    return 0;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* provider, const wchar_t* container, const wchar_t* providerName,
                          uint32_t providerType, uint32_t flags)
{
    if (provider == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (providerType != PROV_RSA_FULL) {
        return Fail(NTE_BAD_PROV_TYPE);
    }
    if ((flags & ~(CRYPT_NEWKEYSET | CRYPT_VERIFYCONTEXT)) != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    KeyStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    // A verify context needs no container, so the names are neither checked nor changed, even if
    // CRYPT_NEWKEYSET is also set.
    if ((flags & CRYPT_VERIFYCONTEXT) == 0) {
        // A null container names the default one, as on Windows.
        const std::wstring name = container != nullptr ? container : L"";
        const bool exists = store.containers.count(name) != 0;
        // Opening an unknown name gives NTE_BAD_KEYSET; asking again with CRYPT_NEWKEYSET creates
        // it, and a second such request gives NTE_EXISTS.
        if ((flags & CRYPT_NEWKEYSET) != 0) {
            if (exists) {
                return Fail(NTE_EXISTS);
            }
            store.containers.insert(name);
        } else if (!exists) {
            return Fail(NTE_BAD_KEYSET);
        }
    }
    const HCRYPTPROV handle = store.next++;
    store.open.insert(handle);
    *provider = handle;
    return 1;
}

BOOL CryptGenRandom(HCRYPTPROV provider, uint32_t length, BYTE* buffer)
{
    {
        // The lock covers only the handle lookup, so filling a large buffer does not hold up other
        // threads.
        KeyStore& store = Store();
        std::lock_guard<std::mutex> lock(store.mutex);
        if (store.open.count(provider) == 0) {
            return Fail(ERROR_INVALID_HANDLE);
        }
    }
    if (buffer == nullptr && length != 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!WinShim::FillRandom(buffer, length)) {
        return Fail(NTE_FAIL);
    }
    return 1;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, uint32_t flags)
{
    if (flags != 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    KeyStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    // Erases the handle only, so a second release fails while the container name stays known.
    if (store.open.erase(provider) == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    return 1;
}
