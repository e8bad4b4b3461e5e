// msgservice: the central message service for the modules of this machine's user.
//
//   msgservice [--pipe NAME] [--ready-fd N] [--hello-timeout-ms N] [--max-subscriptions N]
//              [--max-connection-bytes N] [--max-total-bytes N]
//
// --pipe names the pipe (default "\\.\Pipe\QvDistributedMainService"); the socket lives in
// the runtime folder ($TARN_IPC_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tarn_ipc, else
// /tmp/tarn_ipc-<uid>). --ready-fd gives a descriptor that receives one byte and is closed once
// the socket accepts connections, so that a starter need not poll for it. The limits bound what
// one connection may cost (defaults: a greeting within 5000 ms, 4096 message ids, 32 MiB
// buffered per connection, 256 MiB for all of them; at least two whole frames per connection).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DmProtocol.h"
#include "MessageService.h"
#include "unique_fd/UniqueFd.h"
#include "verlo/VerloPrint.h"

namespace {

// A positive decimal number that fits `limit`, or false.
bool ParseCount(const char* text, unsigned long long limit, unsigned long long* value)
{
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed == 0 || parsed > limit) {
        return false;
    }
    *value = parsed;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string pipeName = DM::kDmPipeName;
    int readyFd = -1;
    msgservice::Limits limits;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned long long count = 0;
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") {
            std::printf(
                "usage: msgservice [--pipe NAME] [--ready-fd N] [--hello-timeout-ms N] [--max-subscriptions N]\n"
                "                  [--max-connection-bytes N] [--max-total-bytes N]\n"
                "A connection that sends no greeting within --hello-timeout-ms (5000), subscribes to more\n"
                "than --max-subscriptions message ids (4096), or holds more than --max-connection-bytes\n"
                "(32 MiB; at least two whole frames) of partial inbound frames and queued items, or makes\n"
                "all connections together hold more than --max-total-bytes (256 MiB), is closed.\n");
            return 0;
        }
        if (arg == "--pipe" && hasValue) {
            pipeName = argv[++i];
        } else if (arg == "--ready-fd" && hasValue) {
            readyFd = std::atoi(argv[++i]);
        } else if (arg == "--hello-timeout-ms" && hasValue && ParseCount(argv[i + 1], 3600000ULL, &count)) {
            limits.helloTimeoutMs = static_cast<int>(count);
            ++i;
        } else if (arg == "--max-subscriptions" && hasValue && ParseCount(argv[i + 1], 1ULL << 30, &count)) {
            limits.maxSubscriptions = static_cast<size_t>(count);
            ++i;
        } else if (arg == "--max-connection-bytes" && hasValue && ParseCount(argv[i + 1], 1ULL << 40, &count)) {
            limits.maxConnectionBytes = static_cast<size_t>(count);
            ++i;
        } else if (arg == "--max-total-bytes" && hasValue && ParseCount(argv[i + 1], 1ULL << 40, &count)) {
            limits.maxTotalBytes = static_cast<size_t>(count);
            ++i;
        } else {
            VerloPrint(3, 6, 0xd00f001, "MsgService", "Unknown argument: %s", arg.c_str());
            return 2;
        }
    }
    msgservice::MessageService service(limits);
    if (!service.Start(pipeName)) {
        return 1;
    }
    if (readyFd >= 0) {
        const sysfd::UniqueFd ready(readyFd);  // handed over with the notice, closed right after it
        const char byte = 'R';
        if (::write(ready.Get(), &byte, 1) != 1) {
            VerloPrint(3, 6, 0xd00f001, "MsgService", "Ready notice failed, errno %d", errno);
        }
    }
    return service.Run();
}
