// msgservice: the central message service for the modules of this machine's user.
//
//   msgservice [--pipe NAME] [--ready-fd N]
//
// --pipe names the pipe (default "\\.\Pipe\QvDistributedMainService"); the socket lives in
// the runtime folder ($TARN_IPC_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tarn_ipc, else
// /tmp/tarn_ipc-<uid>). --ready-fd gives a descriptor that receives one byte and is closed once
// the socket accepts connections, so that a starter need not poll for it.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "MessageService.h"
#include "verlo/VerloPrint.h"

int main(int argc, char** argv)
{
    std::string pipeName = "\\\\.\\Pipe\\QvDistributedMainService";
    int readyFd = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pipe" && i + 1 < argc) {
            pipeName = argv[++i];
        } else if (arg == "--ready-fd" && i + 1 < argc) {
            readyFd = std::atoi(argv[++i]);
        } else {
            VerloPrint(3, 6, 0xd00f001, "MsgService", "Unknown argument: %s", arg.c_str());
            return 2;
        }
    }
    msgservice::MessageService service;
    if (!service.Start(pipeName)) {
        return 1;
    }
    if (readyFd >= 0) {
        const char ready = 'R';
        if (::write(readyFd, &ready, 1) != 1) {
            VerloPrint(3, 6, 0xd00f001, "MsgService", "Ready notice failed, errno %d", errno);
        }
        ::close(readyFd);
    }
    return service.Run();
}
