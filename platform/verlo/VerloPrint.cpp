/*
 * Formats log messages and passes them one at a time to a replaceable sink or to stderr.
 * VerloPrint first asks Wanted, without a lock, whether formatting is worth the work, then builds
 * a LogLine and hands it to Emit. Emit takes the mutex shared with SetSink and makes the final
 * choice of writer and level.
 */
#include "verlo/VerloPrint.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <atomic>
#include <mutex>
#include <sys/time.h>
#include <vector>

namespace {

std::mutex& SinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

Verlo::Sink& CurrentSink()
{
    static Verlo::Sink sink;
    return sink;
}

// A replaced sink sees every line; the minimum level only quiets the default writer.
std::atomic<bool> sinkReplaced {false};

// Only a cheap early test: the sink may change before the line reaches Emit, which therefore
// checks again under the lock.
bool Wanted(int level)
{
    return sinkReplaced.load(std::memory_order_relaxed) || level >= Verlo::MinimumLevel();
}

void WriteToStderr(const Verlo::LogLine& line)
{
    timeval now {};
    gettimeofday(&now, nullptr);
    tm local {};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(stderr, "%s.%03ld L%d 0x%x %s %s\n", stamp, static_cast<long>(now.tv_usec / 1000), line.level,
                 line.domain, line.tag.c_str(), line.message.c_str());
}

}  // namespace

namespace Verlo {

int MinimumLevel()
{
    static const int level = [] {
        const char* text = std::getenv("VERLO_MIN_LEVEL");
        return text != nullptr ? std::atoi(text) : 0;
    }();
    return level;
}

void SetSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(SinkMutex());
    sinkReplaced.store(static_cast<bool>(sink));
    CurrentSink() = std::move(sink);
}

void Emit(const LogLine& line)
{
    // The lock is held while the sink runs and is not recursive, so a sink must not call
    // VerloPrint, Emit or SetSink itself.
    std::lock_guard<std::mutex> lock(SinkMutex());
    if (CurrentSink()) {
        CurrentSink()(line);
    } else if (line.level >= MinimumLevel()) {
        WriteToStderr(line);
    }
}

}  // namespace Verlo

void VerloPrint(int type, int level, unsigned int domain, const char* tag, const char* format, ...)
{
    if (!Wanted(level) || format == nullptr) {
        return;
    }
    Verlo::LogLine line;
    line.type = type;
    line.level = level;
    line.domain = domain;
    line.tag = tag != nullptr ? tag : "";

    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf uses up args, so a second pass over the same arguments needs its own
    // copy.
    va_copy(copy, args);
    char small[512];
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // The count excludes the terminating zero: 511 characters fit in small, while 512 need the
    // second pass with a 513-byte buffer. On a negative count the message stays empty and the line
    // is still emitted.
    if (needed >= 0 && static_cast<size_t>(needed) < sizeof small) {
        line.message.assign(small, static_cast<size_t>(needed));
    } else if (needed >= 0) {
        std::vector<char> big(static_cast<size_t>(needed) + 1);
        std::vsnprintf(big.data(), big.size(), format, copy);
        line.message.assign(big.data(), static_cast<size_t>(needed));
    }
    va_end(copy);
    Verlo::Emit(line);
}
