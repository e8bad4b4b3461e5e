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

// The defaults are written out here as plain text, not taken from msgservice::Limits, so a default
// changed there has to be changed here as well.
constexpr const char* kHelp =
    "usage: msgservice [--pipe NAME] [--ready-fd N] [--hello-timeout-ms N] [--max-subscriptions N]\n"
    "                  [--max-connection-bytes N] [--max-total-bytes N] [--pair-bytes N] [--stall-ms N]\n"
    "                  [--max-connections-per-process N] [--max-connections N]\n"
    "What the service does at each limit (defaults in brackets):\n"
    "  --pair-bytes (256 KiB; 4 KiB to the connection share): frames from one sender waiting for one\n"
    "    destination. When that pair is full and the sender is a client pushing that destination alone\n"
    "    (all its waiting frames are for it, no other connection's frame waits for it or reached it in\n"
    "    the last second), the service stops reading from the sender until the pair is half empty: its\n"
    "    sends block, nothing is lost. Otherwise (a server answering many, a publication, a destination\n"
    "    that itself waits on the sender) the frame for the slow destination is dropped and counted.\n"
    "    Destinations take one frame of each waiting sender in turn; at most a few KiB wait unread in\n"
    "    a destination's socket.\n"
    "  --max-connection-bytes (32 MiB; at least two whole frames): what one connection holds, counted\n"
    "    as room taken (fixed cost, buffers, subscriptions, frames waiting for it). Past it, new frames\n"
    "    for it are held back or dropped as above; it is closed only when it has also not been reading\n"
    "    (its unread bytes did not fall, no write progressed) for --stall-ms.\n"
    "  --max-total-bytes (256 MiB): all connections together. Past it, frames for connections that\n"
    "    already have frames waiting are held back or dropped as above, and a payload that does not fit\n"
    "    is not read until there is room. No connection within its share is closed for it.\n"
    "  --stall-ms (5000): the time without reading that closes a connection over its share, and the\n"
    "    time after which a frame that stopped arriving halfway closes its connection. Neither clock\n"
    "    runs while the service itself holds the connection back.\n"
    "  --max-connections-per-process (64): further connections of that process (SO_PEERCRED) are refused.\n"
    "  --max-connections (1000): at this many, the newest connection of the process with the most\n"
    "    connections is closed to let a new one in; a new one of that very process is refused.\n"
    "  --hello-timeout-ms (5000): a connection without a greeting this long is closed.\n"
    "  --max-subscriptions (4096): a connection that subscribes to more message ids is closed.\n"
    "  At the descriptor limit the service stops accepting until a connection closes or a second passes.\n"
    "Lines that peers can cause (absent destination, refused greeting, dropped frame, limit passed, ...)\n"
    "are logged once, then at most once a second per reason (posts: per reason and module id) with\n"
    "\"... and N more like it\". SIGUSR1 logs what the service holds by its own count.\n";

// A positive decimal number that fits `limit`, or false.
bool ParseCount(const char* text, unsigned long long limit, unsigned long long* value)
{
    // strtoull would skip leading blanks and accept a sign, turning "-1" into the largest value,
    // so the first character must be a digit. An empty text fails here too, as its terminator is
    // below '0'.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like a failed parse.
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // With a limit of 3600000, "5000" gives 5000, while "5000ms" stops at the 'm', "0" is not
    // positive and "3600001" is past the limit. On each of these failures *value keeps what it
    // had.
    if (errno != 0 || *end != '\0' || parsed == 0 || parsed > limit) {
        return false;
    }
    *value = parsed;
    return true;
}

}  // namespace

// Reads the options into limits, starts the service, sends the ready notice if one was asked for
// and then stays in Run. The exit status is 0 after --help, 2 for a wrong command line, 1 when
// Start fails and otherwise what Run returns.
int main(int argc, char** argv)
{
    std::string pipeName = DM::kDmPipeName;
    int readyFd = -1;
    msgservice::Limits limits;
    // Options are taken from left to right, so the last of a repeated option wins: "--stall-ms 100
    // --stall-ms 200" leaves 200. An option with a value moves i on by one more, past that value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned long long count = 0;
        // An option at the very end of the line has no value; its branch is then passed over and
        // it ends in the last else.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") {
            // Help ends the program at once, so arguments after it are not looked at, but a wrong
            // one before it has already returned 2.
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--pipe" && hasValue) {
            // The name is taken as it stands, even if it begins with "--".
            pipeName = argv[++i];
        } else if (arg == "--ready-fd" && hasValue) {
            readyFd = std::atoi(argv[++i]);
        } else if (arg == "--hello-timeout-ms" && hasValue && ParseCount(argv[i + 1], 3600000ULL, &count)) {
            // ParseCount has capped the value at 3600000, an hour in milliseconds, so the cast to
            // int loses nothing.
            limits.helloTimeoutMs = static_cast<int>(count);
            // The condition looked at argv[i + 1] without moving i; the step is made only once the
            // value was accepted, so that a refused one leaves i on the option.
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
            // A known option with a missing or refused value ends here too, and the line names the
            // option, not the value: "--stall-ms 0" logs "--stall-ms".
            VerloPrint(3, 6, 0xd00f001, "MsgService", "Unknown argument: %s", arg.c_str());
            return 2;
        }
    }
    // The limits are handed over at construction, so the whole command line has to be read before
    // this.
    msgservice::MessageService service(limits);
    // Start comes before the ready notice, since a starter may connect as soon as it reads the
    // byte.
    if (!service.Start(pipeName)) {
        return 1;
    }
    // 0 is a valid descriptor, so -1 stands for no notice wanted. The block ends the life of
    // `ready` before Run, which lets the starter see end of file while the service goes on.
    if (readyFd >= 0) {
        const sysfd::UniqueFd ready(readyFd);  // handed over with the notice, closed right after it
        const char byte = 'R';
        if (::write(ready.Get(), &byte, 1) != 1) {
            // A starter that cannot be told does not stop the service; the failure is only logged.
            VerloPrint(3, 6, 0xd00f001, "MsgService", "Ready notice failed, errno %d", errno);
        }
    }
    return service.Run();
}
