// Raw-socket peers of the real host for the tests that press on the message service beside it:
// a well-behaved peer that sends one set at a time, a flooder of sets, and holders forked into
// processes of their own.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "DeviceTableMessages.h"
#include "MessageParcel.h"
#include "RawPeer.h"
#include "ServiceWorld.h"
#include "TrustDeviceMessages.h"

namespace hostpeers {

using ipctest::Frame;
using ipctest::RawConnection;
using ipctest::SendAll;
namespace wire = tarn_ipc::wire;
using Clock = std::chrono::steady_clock;

constexpr int kHost = DM::kDmModuleId;
constexpr int32_t kCalmId = 0xa00101;
constexpr int32_t kFlooderId = 0xa00201;
constexpr int32_t kSubscriberId = 0xa00301;
constexpr int32_t kAnswer = 0xa0f200;
constexpr auto kFloodFor = std::chrono::milliseconds(1000);
constexpr auto kAnsweredWithin = std::chrono::seconds(1);

inline bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = Clock::now() + e2e::kPatience;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::string Parcel(DM::IpcRequest& request, int32_t capacity)
{
    auto parcel = std::make_shared<DM::MessageParcel>(capacity);
    request.Serialize(parcel);
    return std::string(parcel->GetData(), static_cast<size_t>(parcel->GetDataSize()));
}

// A set of the bound-device table from `from`, its sequence number as its synchronous-call id.
inline std::string SetFrame(int32_t from, int32_t seq, const std::string& keyPrefix)
{
    DM::DeviceSetRequest request;
    request.SetKeyId(keyPrefix + std::to_string(seq));
    request.SetDeviceInfo("{\"seq\":" + std::to_string(seq) + "}");
    const std::string payload = Parcel(request, 4096);
    return Frame(wire::FrameType::kPost, from, kHost, DM::kMsgSetBoundDevice, static_cast<uint32_t>(payload.size()),
                 kAnswer, seq) +
           payload;
}

inline std::string TrustFrame(int32_t from, int32_t msgId, int32_t seq, const std::string& extInfo)
{
    DM::TrustDeviceRequest request;
    request.SetDeviceId("big-device");
    request.SetGroupId("group");
    request.SetExtInfo(extInfo);
    const std::string payload = Parcel(request, static_cast<int32_t>(extInfo.size() + 4096));
    return Frame(wire::FrameType::kPost, from, kHost, msgId, static_cast<uint32_t>(payload.size()), kAnswer, seq) +
           payload;
}

// A peer that sends one set at a time and waits for its answer, every 100 ms while it runs.
class CalmPeer {
public:
    // Sends its next set `pause` after the last answer.
    explicit CalmPeer(const std::string& path, std::chrono::milliseconds pause = std::chrono::milliseconds(100))
        : connection_(path), pause_(pause)
    {
    }
    ~CalmPeer() { Stop(); }

    bool Greet() { return connection_.Greet(kCalmId); }

    void Start()
    {
        thread_ = std::thread([this] {
            for (int32_t seq = 1; !stop_; ++seq) {
                const auto sent = Clock::now();
                if (!SendAll(connection_.Fd(), SetFrame(kCalmId, seq, "calm-"))) {
                    failed_ = true;
                    return;
                }
                if (!AwaitAnswer(seq)) {
                    failed_ = true;
                    return;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                latencies_.push_back(Clock::now() - sent);
                std::this_thread::sleep_for(pause_);
            }
        });
    }

    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    bool Failed() const { return failed_; }
    // The slowest answer so far; printed with the count of sets answered.
    Clock::duration Slowest() const
    {
        const auto latencies = Latencies();
        Clock::duration slowest {};
        for (const auto& latency : latencies) {
            slowest = std::max(slowest, latency);
        }
        std::printf("well-behaved sets: %zu, slowest answer %.1f ms\n", latencies.size(),
                    std::chrono::duration<double, std::milli>(slowest).count());
        return slowest;
    }
    std::vector<Clock::duration> Latencies() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return latencies_;
    }

private:
    bool AwaitAnswer(int32_t seq)
    {
        const auto deadline = Clock::now() + e2e::kPatience;
        while (Clock::now() < deadline) {
            wire::FrameHeader header;
            std::string payload;
            if (!connection_.ReadFrame(&header, &payload, 60000)) {
                return false;
            }
            if (header.msgId == kAnswer && header.syncMsgId == seq) {
                return true;
            }
        }
        return false;
    }

    RawConnection connection_;
    const std::chrono::milliseconds pause_;
    std::thread thread_;
    std::atomic<bool> stop_ {false};
    std::atomic<bool> failed_ {false};
    mutable std::mutex mutex_;
    std::vector<Clock::duration> latencies_;
};

// A peer that sends sets as fast as its socket takes them, reading its answers or not.
class Flooder {
public:
    explicit Flooder(const std::string& path) : connection_(path) {}
    ~Flooder()
    {
        ::shutdown(connection_.Fd(), SHUT_RDWR);  // ends a send that is still held back
        stopReading_ = true;
        for (auto* thread : {&writer_, &reader_}) {
            if (thread->joinable()) {
                thread->join();
            }
        }
    }

    bool Greet()
    {
        // Its own socket holds little, so that what it sent is soon all with the service.
        const int size = 32 * 1024;
        ::setsockopt(connection_.Fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        return connection_.Greet(kFlooderId);
    }

    // Sends for `length`, or until it has sent `most` sets.
    void Run(bool reads, Clock::duration length, int most = INT32_MAX)
    {
        if (reads) {
            reader_ = std::thread([this] {
                while (!stopReading_) {
                    wire::FrameHeader header;
                    std::string payload;
                    if (!connection_.ReadFrame(&header, &payload, 100)) {
                        continue;
                    }
                    if (header.msgId == kAnswer) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        answered_.insert(header.syncMsgId);
                    }
                }
            });
        }
        writer_ = std::thread([this, length, most] {
            const auto until = Clock::now() + length;
            int32_t seq = 0;
            while (Clock::now() < until && seq < most) {
                std::string batch;
                for (int i = 0; i < 32 && seq < most; ++i) {
                    batch += SetFrame(kFlooderId, ++seq, "flood-");
                }
                if (!SendAll(connection_.Fd(), batch)) {
                    return;
                }
                sent_ = seq;
            }
        });
    }

    void WaitSent()
    {
        if (writer_.joinable()) {
            writer_.join();
        }
    }
    int Sent() const { return sent_; }
    size_t Answered() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return answered_.size();
    }

private:
    RawConnection connection_;
    std::thread writer_;
    std::thread reader_;
    std::atomic<bool> stopReading_ {false};
    std::atomic<int> sent_ {0};
    mutable std::mutex mutex_;
    std::set<int32_t> answered_;
};

// Forks a process that runs `hold`, tells the parent it is ready and keeps what it holds until it
// is killed; its pid, or -1 when it could not get ready. `hold` makes system calls only: the
// parent's other threads may have held the allocator's locks at the fork.
inline pid_t ForkHolder(const std::function<bool()>& hold)
{
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!hold()) {
            ::_exit(3);
        }
        const char mark = 'R';
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &mark, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char mark = 0;
    const bool ok = pid > 0 && ::read(ready[0], &mark, 1) == 1;
    ::close(ready[0]);
    return ok ? pid : -1;
}

// A subscriber in a process of its own that greets, subscribes and then never reads; the
// caller stops it with SIGSTOP besides.
inline pid_t StartSilentSubscriber(const std::string& path, int32_t moduleId, int32_t msgId)
{
    // Everything the child needs is made before the fork: it only makes system calls.
    const std::string greeting = Frame(wire::FrameType::kHello, moduleId, 0, 0, 0) +
                                 Frame(wire::FrameType::kSubscribe, 0, 0, msgId, 0) +
                                 Frame(wire::FrameType::kPost, moduleId, moduleId, 1, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    const pid_t pid = ForkHolder([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(greeting.size())) {
            return false;
        }
        // The answer to the greeting and our own item back: the subscription is in place.
        char answers[2 * wire::kHeaderSize];
        size_t got = 0;
        while (got < sizeof(answers)) {
            const ssize_t n = ::recv(fd, answers + got, sizeof(answers) - got, 0);
            if (n <= 0) {
                return false;
            }
            got += static_cast<size_t>(n);
        }
        return true;
    });
    if (pid < 0) {
        return -1;
    }
    ::kill(pid, SIGSTOP);
    return pid;
}

inline void EndChild(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

inline std::string HostGoneIn(const std::string& log)
{
    const std::string id = std::to_string(kHost);
    for (const std::string& line : {"Module " + id + " disconnected.", "Connection of module " + id + " closed"}) {
        const size_t at = log.find(line);
        if (at != std::string::npos) {
            return log.substr(at, 200);
        }
    }
    return std::string();
}

}  // namespace hostpeers
