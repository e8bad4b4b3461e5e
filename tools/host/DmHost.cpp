// dm-host: the process that hosts the device data manager.
//
// It is linked against libdevicedatamgr.so as a host process is: it takes the service's
// instance, calls Init(), waits for SIGINT or SIGTERM and calls UnInit() (the instance runs
// UnInit() once more when the library is unloaded at exit). Usage() says what a person needs;
// the rest is why it is so.
//
// One host per database: before the store is opened or the service joined, the host takes its
// own lock beside the database file. A second host therefore ends at once, before it could load
// a copy of the database or take the service's module id from the first one after a restart of
// the message service.
//
// A save that the system refuses (a file-size limit, a closed pipe) must fail that save, not end
// the host: SIGXFSZ and SIGPIPE are ignored, so the write returns its error, the store answers
// the request with its failure code and the host goes on serving.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "CommandLine.h"
#include "DeviceDataMgr.h"
#include "HostLock.h"
#include "verlo/VerloPrint.h"

namespace {

constexpr const char* kProgram = "dm-host";
constexpr int kExitFailed = 1;
constexpr const char* kHostLockName = "DeviceManager.db.host.lock";

constexpr const char* kUsage =
    "usage: dm-host [--library PATH]\n"
    "Runs the device data manager: joins the message service as module 0xd00000, serves the\n"
    "requests of other modules and keeps the records in the user's data folder, until SIGINT\n"
    "(Ctrl-C) or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  --library PATH  the library file to run; it must be the one the host was loaded with\n"
    "                  (put another library's folder in LD_LIBRARY_PATH instead)\n"
    "  -h, --help      print this and exit\n"
    "  --              end of the options\n"
    "\n"
    "The message service may start before or after the host, and may restart:\n"
    "the host connects and reconnects by itself, logging each loss and return.\n"
    "One host per database: a second one ends at once, naming the lock and the pid holding it.\n"
    "A save that the system refuses (file-size limit, full disk) is answered with -4992; the host\n"
    "goes on serving.\n"
    "\n"
    "A data folder or lock that cannot be made is logged with its reason; the host then serves\n"
    "anyway and answers every change with the store's failure code (-4994 when nothing opens).\n"
    "\n"
    "Exit status: 0 stopped by a signal; 1 could not start (another host serves this database,\n"
    "or a library mismatch; the line on stderr says why); 2 wrong command line.\n"
    "\n"
    "Environment: XDG_DATA_HOME (data folder, else ~/.local/share), QV_REGISTRY_ROOT (registry\n"
    "hive), TARN_IPC_RUNTIME_DIR or XDG_RUNTIME_DIR (message service socket), WTS_UTMP_PATH\n"
    "(sessions), VERLO_MIN_LEVEL (lowest log level shown: 3 detail, 5 progress, 6 failure),\n"
    "DM_LIBRARY (as --library).\n"
    "Files: <data folder>/Qorix/DeviceMgr/DeviceManager.db (device tables), DeviceList.db\n"
    "(trusted devices), DeviceManager.db.lock (the store's lock) and DeviceManager.db.host.lock\n"
    "(this host's lock, holding its pid). Log lines go to stderr.\n";

void Log(const char* message, const char* detail = "")
{
    VerloPrint(3, 5, 0xd009f00, "DM_HOST", "%s%s", message, detail);
}

void Fail(const std::string& message)
{
    VerloPrint(3, 6, 0xd009f00, "DM_HOST", "%s", message.c_str());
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
    const std::vector<toolcli::Option> options {{"--library", "PATH", toolcli::TextInto(namedPath)}};
    const toolcli::ParseResult parsed =
        toolcli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, true);
    if (parsed.outcome == toolcli::Outcome::Help) {
        std::fputs(kUsage, stdout);
        toolcli::ExitQuietly(0);
    }
    if (parsed.outcome == toolcli::Outcome::Refused) {
        toolcli::ExitQuietly(toolcli::RefuseCommandLine(kProgram, parsed.error));
    }
    if (!parsed.operands.empty()) {
        toolcli::ExitQuietly(toolcli::RefuseCommandLine(kProgram, "unexpected argument '" + parsed.operands[0] + "'"));
    }

    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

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
        toolcli::ExitQuietly(kExitFailed);
    }

    // Where the folder or the lock cannot be made (a read-only or missing data folder), no host
    // can keep records there, a second one included: this one serves anyway, and its store
    // answers every change with the failure code it meets, so that the modules learn why.
    std::string problem;
    const std::string folder = dmhost::DatabaseFolder(problem);
    dmhost::HostLock hostLock;
    if (folder.empty()) {
        Fail("dm-host serves without its lock: " + problem);
    } else {
        const std::string lockPath = folder + kHostLockName;
        switch (hostLock.Acquire(lockPath)) {
            case dmhost::HostLock::Result::Held:
                break;
            case dmhost::HostLock::Result::Taken:
                Fail("dm-host cannot start: another host serves this database: " + lockPath + " is held by " +
                     (hostLock.holderPid() > 0 ? "pid " + std::to_string(static_cast<long>(hostLock.holderPid()))
                                               : std::string("a process that cannot be named")));
                toolcli::ExitQuietly(kExitFailed);
            case dmhost::HostLock::Result::Failed:
                Fail("dm-host serves without its lock: " + hostLock.problem());
                break;
        }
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
