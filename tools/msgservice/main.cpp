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
