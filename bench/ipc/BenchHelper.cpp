// ipc_bench_helper: the far ends of the IPC benchmark, each in a process of its own.
//
//   ipc_bench_helper echo <first module id> <count>
//       <count> modules that answer every item of message id 1 by posting its payload back to
//       the sender with the item's replyMsgId.
//   ipc_bench_helper relay <socket path> <pairs>
//       the floor's message service: pairs up connections and copies bytes between them.
//   ipc_bench_helper floorecho <socket path> <count>
//       the floor's answering side: <count> connections that send every frame back.
//
// Each writes one byte to stdout when ready and runs until SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchWire.h"
#include "DmProtocol.h"
#include "tarn_ipc/TarnIpc.h"

namespace {

std::vector<void*> clients;
int32_t firstModule = 0;

void OnRequest(CordaneIPCMessageItem* item)
{
    CordaneIPCMessageItem reply;
    InitCordaneIPCMessageItem(&reply);
    reply.toModuleId = item->fromModuleId;
    reply.msgId = item->replyMsgId;
    reply.msgLen = item->msgLen;
    reply.msgData = item->msgData;
    CordanePostIPCMessageClient(clients[static_cast<size_t>(item->toModuleId - firstModule)], &reply);
}

std::mutex syncMutex;
std::condition_variable syncDone;
int synced = 0;

void OnSync(CordaneIPCMessageItem*)
{
    std::lock_guard<std::mutex> lock(syncMutex);
    ++synced;
    syncDone.notify_all();
}

void Ready()
{
    const char mark = 'R';
    if (::write(STDOUT_FILENO, &mark, 1) != 1) {
        std::exit(4);
    }
}

int Echo(int32_t first, int count)
{
    firstModule = first;
    for (int i = 0; i < count; ++i) {
        void* client = CreateIPCMessageClient(first + i, 0, 0, DM::kDmPipeName);
        if (client == nullptr) {
            return 3;
        }
        clients.push_back(client);
        CordaneRegisterMessageCallback(client, benchwire::kRequestId, OnRequest);
        CordaneRegisterMessageCallback(client, benchwire::kSyncId, OnSync);
        CordaneIPCMessageItem item;
        InitCordaneIPCMessageItem(&item);
        item.toModuleId = first + i;
        item.msgId = benchwire::kSyncId;
        CordanePostIPCMessageClient(client, &item);
    }
    std::unique_lock<std::mutex> lock(syncMutex);
    syncDone.wait(lock, [count] { return synced == count; });
    return 0;
}

// The floor's relay: every connection names itself with a 4-byte hello (its pair index, the
// answering side with bit 16 set); bytes from one side go to the other as they come.
int Relay(const std::string& path, int pairs)
{
    const int listener = benchwire::Listen(path);
    if (listener < 0) {
        return 3;
    }
    Ready();
    std::map<int, int> partner;
    std::vector<int> sides(static_cast<size_t>(2 * pairs), -1);
    for (int accepted = 0; accepted < 2 * pairs; ++accepted) {
        const int fd = ::accept(listener, nullptr, nullptr);
        int32_t hello = 0;
        if (fd < 0 || !benchwire::ReadAll(fd, reinterpret_cast<char*>(&hello), sizeof(hello))) {
            return 5;
        }
        const int index = (hello & 0xffff) * 2 + ((hello >> 16) & 1);
        sides[static_cast<size_t>(index)] = fd;
    }
    const int epoll = ::epoll_create1(0);
    for (int p = 0; p < pairs; ++p) {
        const int a = sides[static_cast<size_t>(2 * p)];
        const int b = sides[static_cast<size_t>(2 * p + 1)];
        partner[a] = b;
        partner[b] = a;
        for (int fd : {a, b}) {
            epoll_event event {};
            event.events = EPOLLIN;
            event.data.fd = fd;
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
        }
    }
    std::vector<char> buffer(64 * 1024);
    epoll_event events[64];
    for (;;) {
        const int count = ::epoll_wait(epoll, events, 64, -1);
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got == 0) {
                return 0;
            }
            if (got > 0 && !benchwire::WriteAll(partner[fd], buffer.data(), static_cast<size_t>(got))) {
                return 0;
            }
        }
    }
}

int FloorEcho(const std::string& path, int count)
{
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = benchwire::Connect(path, i, true);
        if (fd < 0) {
            return 3;
        }
        fds.push_back(fd);
    }
    for (int fd : fds) {
        std::thread([fd] {
            auto reader = std::make_unique<benchwire::FrameReader>();
            std::string frame;
            while (reader->Read(fd, &frame) && benchwire::WriteAll(fd, frame.data(), frame.size())) {
            }
        }).detach();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const std::string mode = argv[1];
    if (mode == "relay") {
        return Relay(argv[2], std::atoi(argv[3]));
    }
    int result = 2;
    if (mode == "echo") {
        result = Echo(std::atoi(argv[2]), std::atoi(argv[3]));
    } else if (mode == "floorecho") {
        result = FloorEcho(argv[2], std::atoi(argv[3]));
    }
    if (result != 0) {
        return result;
    }
    Ready();
    int signo = 0;
    sigwait(&stop, &signo);
    for (void* client : clients) {
        DestoryIPCMessageClient(client);
    }
    return 0;
}
