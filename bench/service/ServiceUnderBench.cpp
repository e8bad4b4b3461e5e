#include "ServiceUnderBench.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "BenchRecords.h"

namespace {

constexpr const char* kHostReady = "running; stop with Ctrl-C";
constexpr auto kStartPatience = std::chrono::seconds(60);

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ServiceUnderBench::ServiceUnderBench(size_t records, int sizeIndex)
{
    const std::string run = (scratch_ / "run").string();
    const std::string data = (scratch_ / "data").string();
    const std::string reg = (scratch_ / "reg").string();
    ::mkdir(run.c_str(), 0700);
    ::mkdir(data.c_str(), 0700);
    ::mkdir(reg.c_str(), 0700);
    ::setenv("TARN_IPC_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("QV_REGISTRY_ROOT", reg.c_str(), 1);
    ::setenv("WTS_UTMP_PATH", (scratch_ / "no-utmp").c_str(), 1);
    SeedDeviceDatabase(data + "/Qorix/DeviceMgr/DeviceManager.db", records);

    if (!service_.Start(MSGSERVICE_BINARY, {"--ready-fd", "1"}, (scratch_ / "msgservice.log").string()) ||
        !service_.WaitReady()) {
        error_ = "the message service did not start";
        return;
    }
    if (!host_.Start(DM_HOST_BINARY, {}, HostLogPath()) || !WaitHostReady()) {
        error_ = "the host did not start: " + ReadText(HostLogPath());
        return;
    }
    for (int index = 0; index < kPeers; ++index) {
        const int id = 0xb00000 + sizeIndex * 0x100 + index;
        peers_.push_back(std::make_unique<SetPeer>(id, id));
        if (!peers_.back()->Connected()) {
            error_ = "a peer could not connect";
            return;
        }
    }
}

ServiceUnderBench::~ServiceUnderBench()
{
    peers_.clear();
    if (host_.Signal(SIGTERM)) {
        host_.Wait();
    }
    if (service_.Signal(SIGTERM)) {
        service_.Wait();
    }
}

bool ServiceUnderBench::WaitHostReady()
{
    const auto deadline = std::chrono::steady_clock::now() + kStartPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadText(HostLogPath()).find(kHostReady) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}
