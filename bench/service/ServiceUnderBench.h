// The running service of one benchmark size: its own scratch folder (socket folder, data
// folder holding a "DeviceManager.db" seeded with the records, registry root), the message
// service and the host with the library as child processes, and eight peer modules connected
// to it.
//
// The constructor points this process's environment at the scratch folder while it starts the
// children and connects the peers; they keep what they found, so sizes may follow each other.
// The destructor stops the host as a terminal would, then the message service.
//
// Thread-safety: made and destroyed on one thread; Peer(i) may be used by one thread per peer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "IsolatedEnvironment.h"
#include "SetPeer.h"

class ServiceUnderBench {
public:
    static constexpr int kPeers = 8;

    // `sizeIndex` keeps the peers' module and answer ids apart from those of other sizes.
    ServiceUnderBench(size_t records, int sizeIndex);
    ~ServiceUnderBench();
    ServiceUnderBench(const ServiceUnderBench&) = delete;
    ServiceUnderBench& operator=(const ServiceUnderBench&) = delete;

    // Empty when every process runs and every peer is connected; else what failed.
    const std::string& Error() const { return error_; }
    SetPeer& Peer(int index) { return *peers_[static_cast<size_t>(index)]; }
    std::string HostLogPath() const { return (scratch_ / "host.log").string(); }
    // CPU seconds (user and system) that the host and the message service used so far.
    double HostCpuSeconds() const { return CpuSecondsOf(host_.Pid()); }
    double ServiceCpuSeconds() const { return CpuSecondsOf(service_.Pid()); }
    // Minor page faults of the host so far.
    double HostMinorFaults() const { return StatField(host_.Pid(), 10); }

private:
    bool WaitHostReady();
    static double CpuSecondsOf(pid_t pid);
    // Field `index` (counted from 1, as in proc(5)) of /proc/<pid>/stat, as a number.
    static double StatField(pid_t pid, int index);

    IsolatedEnvironment scratch_;
    ChildProcess service_;
    ChildProcess host_;
    std::vector<std::unique_ptr<SetPeer>> peers_;
    std::string error_;
};
