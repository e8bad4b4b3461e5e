// One private installation of the running system for a test: the message service, the host
// with the device data manager library, and peers, each a real process, all below one scratch
// folder (socket folder, data folder, registry root) so that tests run in parallel.
//
// The constructor points this process's environment at the scratch folder; every program
// started afterwards inherits it. A host is started fresh each time (its stderr goes to a log
// file of its own) and may be stopped, killed or restarted; whatever still runs is killed when
// the world goes.
//
// Thread-safety: none; one test thread drives a world.
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DmProtocol.h"
#include "IsolatedEnvironment.h"

namespace e2e {

constexpr int kServiceModule = DM::kDmModuleId;
constexpr const char* kHostReady = "running; stop with Ctrl-C";
// A failing start should end the test, not hang it; a working one never comes near this.
constexpr auto kPatience = std::chrono::seconds(60);

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An id as the peer program takes and prints it: "0xd00001".
inline std::string Hex(int id)
{
    std::ostringstream text;
    text << "0x" << std::hex << id;
    return text.str();
}

inline size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// What a finished peer printed and how it ended: its exit status, or -1 when a signal ended it.
struct PeerRun {
    int status = -1;
    std::string out;
};

// A started process that has ended but was not reaped yet.
inline bool IsZombie(pid_t pid)
{
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

class ServiceWorld {
public:
    ServiceWorld()
    {
        // The session list is absent: the interactive user is then this process's own user.
        ::mkdir(RegistryDir().c_str(), 0700);
        ::setenv("VERLO_MIN_LEVEL", "0", 1);
    }

    ServiceWorld(const ServiceWorld&) = delete;
    ServiceWorld& operator=(const ServiceWorld&) = delete;

    std::string RunDir() const { return scratch_.RunDir(); }
    std::string DataDir() const { return scratch_.DataHome(); }
    std::string RegistryDir() const { return scratch_.RegistryRoot(); }
    std::string DeviceDbPath() const { return DataDir() + "/Qorix/DeviceMgr/DeviceManager.db"; }
    std::string TrustDbPath() const { return DataDir() + "/Qorix/DeviceMgr/DeviceList.db"; }
    const ScratchDir& Scratch() const { return scratch_.Scratch(); }

    std::string ServiceLog() const { return ReadText(ServiceLogPath()); }
    // The log of the host started last.
    std::string HostLog() const { return ReadText(HostLogPath(hostStarts_)); }
    int HostStarts() const { return hostStarts_; }

    // With `extraArgs` (its limits) and `inChild` (run in the service's process before it starts).
    bool StartMessageService(const std::vector<std::string>& extraArgs = {}, const std::function<void()>& inChild = {})
    {
        std::vector<std::string> args {"--ready-fd", "1"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        return service_.Start(MSGSERVICE_BINARY, args, ServiceLogPath(), inChild) && service_.WaitReady();
    }

    pid_t ServicePid() const { return service_.Pid(); }
    pid_t HostPid() const { return host_ ? host_->Pid() : -1; }
    std::string SocketPath() const { return RunDir() + "/QvDistributedMainService.sock"; }

    // Ends the message service as a crash would: no clean-up, its socket file left behind. It
    // may be started again; its log goes on in the same file.
    void KillMessageService()
    {
        if (service_.Signal(SIGKILL)) {
            service_.Wait();
        }
    }

    // Starts a host; with waitReady, returns once its Init() returned (false when it ended or
    // never got there). `inChild` runs in the host's process before it starts (a resource limit).
    bool StartHost(bool waitReady = true, const std::function<void()>& inChild = {})
    {
        host_ = std::make_unique<ChildProcess>();
        ++hostStarts_;
        if (!host_->Start(DM_HOST_BINARY, {}, HostLogPath(hostStarts_), inChild)) {
            return false;
        }
        return !waitReady || WaitHostReady();
    }

    bool WaitHostReady()
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (HostLog().find(kHostReady) != std::string::npos) {
                return true;
            }
            if (IsZombie(host_->Pid())) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    bool HostAlive() const { return host_ && host_->Pid() > 0 && !IsZombie(host_->Pid()); }

    // Stops the host as a terminal would; its wait status.
    int StopHost()
    {
        if (!host_ || !host_->Signal(SIGTERM)) {
            return -1;
        }
        return host_->Wait();
    }

    void KillHost()
    {
        if (host_ && host_->Signal(SIGKILL)) {
            host_->Wait();
        }
    }

    // A started dm-peer: its process and the read end of its stdout.
    struct StartedPeer {
        pid_t pid = -1;
        int out = -1;
    };

    // Starts dm-peer with these arguments; Finish collects what it printed and its status.
    StartedPeer StartPeer(const std::vector<std::string>& args) const
    {
        StartedPeer peer;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return peer;
        }
        std::vector<std::string> all {DM_PEER_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const std::string errPath = (scratch_ / "peer.log").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(out[1], STDOUT_FILENO);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (err >= 0) {
                ::dup2(err, STDERR_FILENO);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (pid < 0) {
            ::close(out[0]);
            return peer;
        }
        peer.pid = pid;
        peer.out = out[0];
        return peer;
    }

    static PeerRun Finish(const StartedPeer& peer)
    {
        PeerRun run;
        if (peer.pid < 0) {
            return run;
        }
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(peer.out, buffer, sizeof buffer);
            if (got > 0) {
                run.out.append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(peer.out);
        int status = 0;
        while (::waitpid(peer.pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    // Runs dm-peer to its end with these arguments.
    PeerRun Peer(const std::vector<std::string>& args) const { return Finish(StartPeer(args)); }

    // What every dm-peer run so far wrote on stderr, one after another.
    std::string PeerLog() const { return ReadText((scratch_ / "peer.log").string()); }

private:
    std::string ServiceLogPath() const { return (scratch_ / "msgservice.log").string(); }
    std::string HostLogPath(int start) const
    {
        return (scratch_ / ("host-" + std::to_string(start) + ".log")).string();
    }

    IsolatedEnvironment scratch_;
    // The host goes before the service it is connected to.
    ChildProcess service_;
    std::unique_ptr<ChildProcess> host_;
    int hostStarts_ = 0;
};

}  // namespace e2e
