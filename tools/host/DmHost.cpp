// dm-host: the process that hosts the device data manager.
//
// It is linked against libdevicedatamgr.so as a host process is: it takes the service's
// instance, calls Init(), waits for SIGINT or SIGTERM and calls UnInit() (the instance runs
// UnInit() once more when the library is unloaded at exit).
//
//   dm-host [--library PATH]
//
// The library is the one of this build, found through the host's run path; LD_LIBRARY_PATH
// puts another in its place. --library or DM_LIBRARY may name the library file, which must
// then be the one the host was loaded with. The service logs to this terminal
// (VERLO_MIN_LEVEL sets the lowest level shown).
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
#include <sys/stat.h>

#include "DeviceDataMgr.h"
#include "verlo/VerloPrint.h"

namespace {

void Log(const char* message, const char* detail = "")
{
    VerloPrint(3, 5, 0xd009f00, "DM_HOST", "%s%s", message, detail);
}

// The file the dynamic loader took the library from.
std::string LoadedLibraryPath()
{
    Dl_info info {};
    auto* const anchor = reinterpret_cast<void*>(&DM::DeviceDataMgr::GetInstance);
    return dladdr(anchor, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

bool SameFile(const std::string& left, const std::string& right)
{
    struct stat a {};
    struct stat b {};
    return ::stat(left.c_str(), &a) == 0 && ::stat(right.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string namedPath = std::getenv("DM_LIBRARY") != nullptr ? std::getenv("DM_LIBRARY") : "";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            namedPath = argv[++i];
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

    const std::string libraryPath = LoadedLibraryPath();
    if (!namedPath.empty() && !SameFile(namedPath, libraryPath)) {
        VerloPrint(3, 6, 0xd009f00, "DM_HOST", "cannot load %s: %s", namedPath.c_str(),
                   "the host runs the library it is linked with; put its folder in LD_LIBRARY_PATH instead");
        return 1;
    }

    Log("loaded ", libraryPath.c_str());
    DM::DeviceDataMgr& service = DM::DeviceDataMgr::GetInstance();
    service.Init();
    Log("running; stop with Ctrl-C");

    int received = 0;
    sigwait(&stopSignals, &received);
    Log("stopping on ", received == SIGINT ? "SIGINT" : "SIGTERM");
    service.UnInit();
    Log("stopped");
    return 0;
}
