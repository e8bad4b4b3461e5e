// msgservice: the central message service for the modules of this machine's user.
//
//   msgservice [--pipe NAME] [--ready-fd N] [options of its limits, see --help]
//
// --pipe names the pipe (default "\\.\Pipe\QvDistributedMainService"); the socket lives in
// the runtime folder ($TARN_IPC_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tarn_ipc, else
// /tmp/tarn_ipc-<uid>). --ready-fd gives a descriptor that receives one byte and is closed once
// the socket accepts connections, so that a starter need not poll for it. What happens at each
// limit is what --help prints.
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

constexpr const char* kHelp =
    "usage: msgservice [--pipe NAME] [--ready-fd N] [--hello-timeout-ms N] [--max-subscriptions N]\n"
    "                  [--max-connection-bytes N] [--max-total-bytes N] [--pair-bytes N] [--stall-ms N]\n"
    "                  [--max-connections-per-process N] [--max-connections N]\n"
    "What the service does at each limit (defaults in brackets); the one who holds pays, and no\n"
    "rule rests on a clock or on who posted last:\n"
    "  --pair-bytes (256 KiB; 4 KiB to the connection share): frames from one sender waiting for one\n"
    "    destination. Only a request (an item that expects an answer) holds its sender back: when its\n"
    "    pair is full, all the sender's waiting frames are for that destination and the destination\n"
    "    is not itself held (directly or by a chain) for the sender, the service stops reading the\n"
    "    sender until the pair is half empty; its sends block, nothing is lost, and what others send\n"
    "    it is still written to it. An answer, one-way post or publication that finds its pair full\n"
    "    is dropped and counted. Destinations take one frame of each waiting sender in turn.\n"
    "  --max-connection-bytes (32 MiB; at least two whole frames): what waits for one connection.\n"
    "    Past it, new frames for it are dropped; it is closed only when it has also not been reading\n"
    "    (its unread bytes did not fall, no write progressed) for --stall-ms.\n"
    "  --max-total-bytes (256 MiB; at least the connection share): all connections together. Each\n"
    "    byte counts to one connection: its fixed cost, its arriving frame (grown as bytes come),\n"
    "    its unread input, its subscriptions (192 B each), and each waiting frame (a request to its\n"
    "    sender, anything else to its destination). Past it, room is made from the largest holder:\n"
    "    its waiting frames are dropped, oldest first, or, when it holds its own arriving frame,\n"
    "    input or subscriptions, it is closed. Nobody stops being read for the total, which is\n"
    "    passed by at most one read and one frame.\n"
    "  --stall-ms (5000): a destination that takes nothing this long while frames wait for it ends\n"
    "    the holds for it and is a slow reader (frames for it past its share are dropped, nobody is\n"
    "    held for it) until it reads again; one over its share that reads nothing this long is\n"
    "    closed; a frame not whole this long after its first byte closes its connection. Time the\n"
    "    service holds a connection back does not count.\n"
    "  --max-connections-per-process (64): further connections of that process (SO_PEERCRED) are refused.\n"
    "  --max-connections (1000): at this many, a newcomer gets in by the closing of the newest\n"
    "    connection of the process with the most connections only when that process has at least\n"
    "    two more than the newcomer's process; otherwise the newcomer is refused.\n"
    "  --hello-timeout-ms (5000): a connection without a greeting this long is closed.\n"
    "  --max-subscriptions (4096): a connection that subscribes to more message ids is closed.\n"
    "  At the descriptor limit the service stops accepting until a connection closes or a second passes.\n"
    "Lines that peers can cause (absent destination, refused greeting, dropped frame, limit passed, ...)\n"
    "are logged once, then at most once a second per reason (posts: per reason and module id) with\n"
    "\"... and N more like it\", and at most 10 such lines a second in all; past that, one line a\n"
    "second says how many lines of how many kinds were left out. SIGUSR1 logs what the service holds\n"
    "by its own count.\n";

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
            std::fputs(kHelp, stdout);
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
        } else if (arg == "--pair-bytes" && hasValue && ParseCount(argv[i + 1], 1ULL << 40, &count)) {
            limits.pairBytes = static_cast<size_t>(count);
            ++i;
        } else if (arg == "--stall-ms" && hasValue && ParseCount(argv[i + 1], 3600000ULL, &count)) {
            limits.stallMs = static_cast<int>(count);
            ++i;
        } else if (arg == "--max-connections-per-process" && hasValue && ParseCount(argv[i + 1], 1ULL << 30, &count)) {
            limits.maxConnectionsPerProcess = static_cast<size_t>(count);
            ++i;
        } else if (arg == "--max-connections" && hasValue && ParseCount(argv[i + 1], 1ULL << 30, &count)) {
            limits.maxConnections = static_cast<size_t>(count);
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
