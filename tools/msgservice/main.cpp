// msgservice: the central message service for the modules of this machine's user.
//
//   msgservice [--pipe NAME] [--ready-fd N] [options of its limits, see --help]
//
// --pipe names the pipe (default "\\.\Pipe\QvDistributedMainService"); the socket lives in
// the runtime folder ($TARN_IPC_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tarn_ipc, else
// /tmp/tarn_ipc-<uid>). --ready-fd gives a descriptor that receives one byte and is closed once
// the socket accepts connections, so that a starter need not poll for it. What happens at each
// limit is what --help prints.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CommandLine.h"
#include "DmProtocol.h"
#include "MessageService.h"
#include "unique_fd/UniqueFd.h"
#include "verlo/VerloPrint.h"

namespace {

constexpr const char* kProgram = "msgservice";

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

// How the command line, the folder and the exit work, apart from the rules above.
constexpr const char* kToolHelp =
    "Other options:\n"
    "  --pipe NAME    the pipe whose last component names the socket (default\n"
    "                 \\\\.\\Pipe\\QvDistributedMainService: QvDistributedMainService.sock)\n"
    "  --ready-fd N   an open descriptor that gets one byte once the socket accepts connections,\n"
    "                 and is closed then (or at once when the service cannot start)\n"
    "  -h, --help     print this and exit; \"--\" ends the options; a value may follow as\n"
    "                 \"--option N\" or \"--option=N\", numbers whole (decimal or 0x)\n"
    "Environment and files: the socket <runtime folder>/<pipe's last component>.sock.\n"
    "Runtime folder: $TARN_IPC_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tarn_ipc, else\n"
    "/tmp/tarn_ipc-<uid>. A missing folder is made with mode 0700; an existing one is used only\n"
    "when it is a folder of this user with no rights for group or others, and is never changed:\n"
    "otherwise the service does not start and says which folder, why and what to do.\n"
    "Stops on SIGINT or SIGTERM and removes its socket. VERLO_MIN_LEVEL sets the lowest log\n"
    "level shown (3 detail, 5 progress, 6 failure); log lines go to stderr.\n"
    "Exit status: 0 stopped by a signal; 1 could not start (folder refused, socket in use, ...);\n"
    "2 wrong command line.\n";

// A handler that stores a positive count no larger than `limit` into `target`.
template <typename T>
std::function<bool(const std::string&, std::string&)> CountInto(T& target, unsigned long long limit)
{
    return toolcli::IntegerInto(target, 1, static_cast<int64_t>(limit));
}

}  // namespace

int main(int argc, char** argv)
{
    std::string pipeName = DM::kDmPipeName;
    int readyFd = -1;
    msgservice::Limits limits;
    const std::vector<toolcli::Option> options {
        {"--pipe", "NAME", toolcli::TextInto(pipeName)},
        {"--ready-fd", "N",
         [&readyFd](const std::string& value, std::string& problem) {
             if (!toolcli::IntegerInto(readyFd, 0, INT32_MAX)(value, problem)) {
                 return false;
             }
             if (::fcntl(readyFd, F_GETFD) < 0) {
                 problem = std::string("is not an open descriptor: ") + std::strerror(errno);
                 return false;
             }
             return true;
         }},
        {"--hello-timeout-ms", "N", CountInto(limits.helloTimeoutMs, 3600000ULL)},
        {"--max-subscriptions", "N", CountInto(limits.maxSubscriptions, 1ULL << 30)},
        {"--max-connection-bytes", "N", CountInto(limits.maxConnectionBytes, 1ULL << 40)},
        {"--max-total-bytes", "N", CountInto(limits.maxTotalBytes, 1ULL << 40)},
        {"--pair-bytes", "N", CountInto(limits.pairBytes, 1ULL << 40)},
        {"--stall-ms", "N", CountInto(limits.stallMs, 3600000ULL)},
        {"--max-connections-per-process", "N", CountInto(limits.maxConnectionsPerProcess, 1ULL << 30)},
        {"--max-connections", "N", CountInto(limits.maxConnections, 1ULL << 30)},
    };
    const toolcli::ParseResult parsed =
        toolcli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, true);
    if (parsed.outcome == toolcli::Outcome::Help) {
        std::fputs(kHelp, stdout);
        std::fputs(kToolHelp, stdout);
        return 0;
    }
    if (parsed.outcome == toolcli::Outcome::Refused) {
        return toolcli::RefuseCommandLine(kProgram, parsed.error);
    }
    if (!parsed.operands.empty()) {
        return toolcli::RefuseCommandLine(kProgram, "unexpected argument '" + parsed.operands[0] + "'");
    }
    msgservice::MessageService service(limits);
    if (!service.Start(pipeName)) {
        return 1;
    }
    if (readyFd >= 0) {
        const sysfd::UniqueFd ready(readyFd);  // handed over with the notice, closed right after it
        const char byte = 'R';
        if (::write(ready.Get(), &byte, 1) != 1) {
            VerloPrint(3, 6, 0xd00f001, "MsgService", "Ready notice on descriptor %d failed: %s", readyFd,
                       std::strerror(errno));
        }
    }
    return service.Run();
}
