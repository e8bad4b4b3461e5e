// Stand-in for the platform's logging library.
//
// VerloPrint formats one printf-style message and hands it, with its type, level, domain and
// tag, to the current sink. The default sink writes one line per call to stderr:
//   2026-12-26 10:15:02.123 L5 0xd009001 [DMData] Init database.
// The default sink drops lines below the minimum level, before they are formatted; a replaced
// sink sees every line. The minimum level is read once from the environment variable
// VERLO_MIN_LEVEL (default 0: everything).
//
// Thread-safety: VerloPrint and the sink functions may be called from any thread. A sink is
// called under an internal lock, so it never runs twice at once.
#pragma once

#include <functional>
#include <string>

#define VERLO_API __attribute__((visibility("default")))

VERLO_API void VerloPrint(int type, int level, unsigned int domain, const char* tag, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

namespace Verlo {

struct LogLine {
    int type = 0;
    int level = 0;
    unsigned int domain = 0;
    std::string tag;
    std::string message;
};

using Sink = std::function<void(const LogLine&)>;

// Replaces the sink; an empty sink restores the default stderr writer.
VERLO_API void SetSink(Sink sink);

// Hands an already formatted line to the sink (used by the other logging stand-ins).
VERLO_API void Emit(const LogLine& line);

// The level below which lines are dropped.
VERLO_API int MinimumLevel();

}  // namespace Verlo
