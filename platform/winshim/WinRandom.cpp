/*
 * Fills buffers with random bytes from the system, or from a source that tests have installed.
 * FillRandom picks the source under a mutex; SystemRandom is the default.
 */
#include "winshim/WinRandom.h"

#include <cerrno>
#include <mutex>
#include <sys/random.h>

namespace {

std::mutex& SourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

WinShim::RandomSource& CurrentSource()
{
    static WinShim::RandomSource source;
    return source;
}

bool SystemRandom(void* buffer, size_t size)
{
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        // getrandom may return fewer bytes than asked for, so the loop continues at the first
        // unfilled byte.
        const ssize_t got = getrandom(out + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

namespace WinShim {

bool FillRandom(void* buffer, size_t size)
{
    if (buffer == nullptr && size != 0) {
        return false;
    }
    RandomSource source;
    {
        std::lock_guard<std::mutex> lock(SourceMutex());
        // The copy lets the source run without the lock, so it may be called on several threads at
        // once.
        source = CurrentSource();
    }
    return source ? source(buffer, size) : SystemRandom(buffer, size);
}

void SetRandomSourceForTesting(RandomSource source)
{
    std::lock_guard<std::mutex> lock(SourceMutex());
    CurrentSource() = std::move(source);
}

}  // namespace WinShim
