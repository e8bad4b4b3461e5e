// dm-host: the process that hosts the device data manager.
//
// It loads libdevicedatamgr.so, takes the service's instance, calls Init(), waits for SIGINT or
// SIGTERM, calls UnInit() and unloads the library (whose unload runs UnInit() once more).
//
//   dm-host [--library PATH]
//
// The library is the one of this build unless --library or DM_LIBRARY names another. The
// service logs to this terminal (VERLO_MIN_LEVEL sets the lowest level shown).
//
// The message service need not run first. When it is absent at start, the IPC client logs that
// once ("the message service is not reachable") and Init() goes on; the host is reachable as
// soon as the service comes up. When the service ends or restarts, the client logs the loss once,
// reconnects in the background and registers the nine handlers again; the host keeps running.
// A refused connection (socket folder open to others or another user's, module id in use) is
// logged once with its reason and retried.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "verlo/VerloPrint.h"

namespace {

// The exported members, by their linker names. A non-virtual member takes the object as its
// first argument, so Init and UnInit are called as plain functions of it.
using GetInstanceFunction = void* (*)();
using MemberFunction = void (*)(void*);
constexpr const char* kGetInstance = "_ZN2DM13DeviceDataMgr11GetInstanceEv";
constexpr const char* kInit = "_ZN2DM13DeviceDataMgr4InitEv";
constexpr const char* kUnInit = "_ZN2DM13DeviceDataMgr6UnInitEv";

void Log(const char* message, const char* detail = "")
{
    VerloPrint(3, 5, 0xd009f00, "DM_HOST", "%s%s", message, detail);
}

template <typename Function>
Function Lookup(void* library, const char* name)
{
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        VerloPrint(3, 6, 0xd009f00, "DM_HOST", "missing symbol %s", name);
    }
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string libraryPath = std::getenv("DM_LIBRARY") != nullptr ? std::getenv("DM_LIBRARY") : DM_DEFAULT_LIBRARY;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            libraryPath = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--library PATH]\n"
                         "The message service may start before or after the host, and may restart:\n"
                         "the host connects and reconnects by itself, logging each loss and return.\n",
                         argv[0]);
            return 2;
        }
    }

    // Block the stop signals before the library starts its threads, so that only sigwait
    // below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        VerloPrint(3, 6, 0xd009f00, "DM_HOST", "cannot load %s: %s", libraryPath.c_str(), dlerror());
        return 1;
    }
    auto getInstance = Lookup<GetInstanceFunction>(library, kGetInstance);
    auto init = Lookup<MemberFunction>(library, kInit);
    auto unInit = Lookup<MemberFunction>(library, kUnInit);
    if (getInstance == nullptr || init == nullptr || unInit == nullptr) {
        dlclose(library);
        return 1;
    }

    Log("loaded ", libraryPath.c_str());
    void* service = getInstance();
    init(service);
    Log("running; stop with Ctrl-C");

    int received = 0;
    sigwait(&stopSignals, &received);
    Log("stopping on ", received == SIGINT ? "SIGINT" : "SIGTERM");
    unInit(service);
    dlclose(library);
    Log("stopped");
    return 0;
}
