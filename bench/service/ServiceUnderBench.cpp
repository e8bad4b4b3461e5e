/*
 * Brings up one benchmark setup in a fixed order: the seeded database file, the message service,
 * the peers, then the host. The order matters because the readiness probe for the host travels
 * through the first peer. A step that fails leaves its text in error_ and skips the rest, and the
 * destructor still runs afterwards. The cost figures are read from /proc for the two child
 * processes.
 */
#include "ServiceUnderBench.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "DeviceRecords.h"
#include "DmStatus.h"

namespace {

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
    ::mkdir(scratch_.RegistryRoot().c_str(), 0700);
    WriteDeviceDatabaseFile(scratch_.DeviceDbFile(), RecordsOf(records));

    if (!service_.Start(MSGSERVICE_BINARY, {"--ready-fd", "1"}, (scratch_ / "msgservice.log").string()) ||
        !service_.WaitReady()) {
        error_ = "the message service did not start";
        return;
    }
    for (int index = 0; index < kPeers; ++index) {
        // Ids of different sizes cannot meet, since index stays below 0x100: sizeIndex 2 and index
        // 3 give 0xb00203.
        const int id = 0xb00000 + sizeIndex * 0x100 + index;
        peers_.push_back(std::make_unique<SetPeer>(id, id));
        if (!peers_.back()->Connected()) {
            error_ = "a peer could not connect";
            return;
        }
    }
    if (!host_.Start(DM_HOST_BINARY, {}, HostLogPath()) || !WaitHostReady()) {
        error_ = "the host did not start: " + ReadText(HostLogPath());
        return;
    }
}

ServiceUnderBench::~ServiceUnderBench()
{
    // Peers go first, so they disconnect while the message service has not yet been told to stop.
    peers_.clear();
    if (host_.Signal(SIGTERM)) {
        host_.Wait();
    }
    if (service_.Signal(SIGTERM)) {
        service_.Wait();
    }
}

double ServiceUnderBench::StatField(pid_t pid, int index)
{
    // The fields after the parenthesised command name start with field 3.
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself hold spaces or parentheses, so the last ')' ends it: in "7 (a)
    // b) S 1" field 3 is S.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int at = 3; fields >> field; ++at) {
        if (at == index) {
            return std::strtod(field.c_str(), nullptr);
        }
    }
    return 0;
}

// With 100 ticks a second, 150 user and 50 system ticks give 2.0. An unreadable stat file counts
// as 0.
double ServiceUnderBench::CpuSecondsOf(pid_t pid)
{
    // utime and stime, in clock ticks.
    return (StatField(pid, 14) + StatField(pid, 15)) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool ServiceUnderBench::WaitHostReady()
{
    // Its log may be quiet (VERLO_MIN_LEVEL), so ask: a set with an empty text is refused with
    // kStatusAddFailed once the store is open, and goes unanswered while no host is connected.
    const auto deadline = std::chrono::steady_clock::now() + kStartPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        // An unanswered probe waits out its 20 ms, which paces the loop.
        if (peers_.front()->RoundTrip("bench-probe", std::string(), std::chrono::milliseconds(20)) ==
            DM::kStatusAddFailed) {
            return true;
        }
    }
    return false;
}
