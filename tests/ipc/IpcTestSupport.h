// Shared pieces of the IPC tests: the message service and peer programs in processes of their
// own, an inbox that the tester's handlers fill, and helpers to read payloads.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DmProtocol.h"
#include "PeerProtocol.h"
#include "ScratchDir.h"
#include "tarn_ipc/TarnIpc.h"
#include "verlo/VerloPrint.h"

namespace ipctest {

constexpr const char* kPipeName = DM::kDmPipeName;
// SocketPath() joins this to the runtime folder. The reconnect test looks for that path in the
// client's log, so it must stay the name that the library itself uses.
constexpr const char* kSocketName = "QvDistributedMainService.sock";
// A failing test should end, not hang; a passing one never comes near this.
constexpr auto kPatience = std::chrono::seconds(60);

// An owned copy of a received item, so a test can look at it after the handler has returned.
struct Message {
    int32_t msgId = 0;
    int32_t fromModuleId = 0;
    int32_t toModuleId = 0;
    int32_t syncMsgId = 0;
    std::string payload;
    // The thread on which the handler ran, not the one that sent the message.
    std::thread::id thread;
};

// What the tester's handlers received. Handlers are plain functions, so the inbox is global.
class Inbox {
public:
    // The static is built once, on first use, even when several threads arrive together. It lives
    // as long as the process and is shared by its tests.
    static Inbox& Get()
    {
        static Inbox inbox;
        return inbox;
    }

    // Call this before a test expects messages; leftovers from an earlier test in the same process
    // would count towards WaitFor.
    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.clear();
    }

    // Called from a message handler, possibly on another thread than the test's. The payload is
    // copied by its length, so zero bytes survive, and a null pointer or a length of 0 or less
    // leaves it empty.
    void Add(const CordaneIPCMessageItem* item)
    {
        Message message;
        message.msgId = item->msgId;
        message.fromModuleId = item->fromModuleId;
        message.toModuleId = item->toModuleId;
        message.syncMsgId = item->syncMsgId;
        if (item->msgLen > 0 && item->msgData != nullptr) {
            message.payload.assign(item->msgData, static_cast<size_t>(item->msgLen));
        }
        message.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(message);
        // Wakes every waiter, since each may wait for a different id and count; each checks its
        // own condition again.
        changed_.notify_all();
    }

    // Waits until `count` messages of `msgId` arrived; false if they never do.
    bool WaitFor(int32_t msgId, size_t count)
    {
        // Counts everything since the last Reset, so messages that came before the call count too
        // and it may return at once. The count is a total: waiting for a second message means
        // passing 2, not 1.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return CountLocked(msgId) >= count; });
    }

    // Returns copies in order of arrival, so back() is the newest, and later arrivals do not
    // disturb the result.
    std::vector<Message> Of(int32_t msgId) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Message> found;
        std::copy_if(messages_.begin(), messages_.end(), std::back_inserter(found),
                     [msgId](const Message& m) { return m.msgId == msgId; });
        return found;
    }

private:
    // The caller must already hold mutex_; locking it again here would be undefined for a
    // std::mutex.
    size_t CountLocked(int32_t msgId) const
    {
        return static_cast<size_t>(
            std::count_if(messages_.begin(), messages_.end(), [msgId](const Message& m) { return m.msgId == msgId; }));
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
};

inline void Collect(CordaneIPCMessageItem* item)
{
    Inbox::Get().Add(item);
}

// Reads a payload as the peer wrote it.
class Reader {
public:
    explicit Reader(const std::string& payload)
        : bytes_(payload),
          channel_(bytes_.data(), static_cast<unsigned int>(bytes_.size()), true),
          stream_(&channel_, false)
    {
    }
    // Reads must follow the order in which the peer wrote the values. After one failed read, Int
    // gives DataStream::kFailedInt32 and Text gives "".
    int32_t Int() { return stream_.ReadInt32(); }
    std::string Text() { return stream_.ReadString(); }

private:
    // The order of these members matters: the channel points into bytes_ and the stream uses the
    // channel, and members are initialised in the order of declaration and destroyed in reverse.
    std::string bytes_;
    IpcBufferBuild channel_;
    DataStream stream_;
};

// The defaults match what the init call sets, so a plain post names only its target, id and text.
// The item points into the caller's payload rather than holding a copy; the result is the
// library's own status code.
inline int PostTo(void* client, int32_t to, int32_t msgId, const std::string& payload, int32_t replyMsgId = -1,
                  int32_t fromModuleId = 0, int32_t syncMsgId = 0)
{
    CordaneIPCMessageItem item;
    InitCordaneIPCMessageItem(&item);
    item.toModuleId = to;
    item.fromModuleId = fromModuleId;
    item.msgId = msgId;
    item.replyMsgId = replyMsgId;
    item.syncMsgId = syncMsgId;
    item.msgLen = static_cast<int32_t>(payload.size());
    item.msgData = const_cast<char*>(payload.data());
    return CordanePostIPCMessageClient(client, &item);
}

// The lines that the client library of this process logs, while the object lives.
class ClientLog {
public:
    ClientLog()
    {
        // The sink captures this object, which is why copying is deleted and why the destructor
        // takes the sink out. The lock is there because lines may be logged on a thread other than
        // the test's.
        Verlo::SetSink([this](const Verlo::LogLine& line) {
            if (line.tag == "TarnIpc") {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
            }
        });
    }
    ~ClientLog() { Verlo::SetSink({}); }
    ClientLog(const ClientLog&) = delete;
    ClientLog& operator=(const ClientLog&) = delete;

    // Lines that hold `part`; with `level`, only those of that level.
    size_t Count(const std::string& part, int level = -1) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const Verlo::LogLine& line) {
            return line.message.find(part) != std::string::npos && (level < 0 || line.level == level);
        }));
    }

    // Meant for failure messages: one line per entry with its level in front, such as "L6 " and
    // the text.
    std::string All() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const auto& line : lines_) {
            all += "L" + std::to_string(line.level) + " " + line.message + "\n";
        }
        return all;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Verlo::LogLine> lines_;
};

// Polls `condition` until it holds; false when it never does within kPatience.
inline bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The condition is tried before the clock is looked at, so it runs at least once, and a late
    // success still counts. It may run many times, so whatever it does, such as posting a message,
    // is repeated.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The part must not be empty,
// because the search moves on by its length.
inline size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// A file that cannot be opened reads as empty text, so a log may be asked for before it exists.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runtime folder, service log and the programs of one test.
class IpcWorld {
public:
    // Build the world before creating a client or starting a program: the variable set here points
    // this process at the private folder, and programs started later inherit it.
    IpcWorld() : runDir_((scratch_ / "run").string()), serviceLog_((scratch_ / "service.log").string())
    {
        ::setenv("TARN_IPC_RUNTIME_DIR", runDir_.c_str(), 1);
    }

    const std::string& RunDir() const { return runDir_; }
    std::string SocketPath() const { return runDir_ + "/" + kSocketName; }
    std::string ServiceLog() const { return ReadFile(serviceLog_); }
    const ScratchDir& Scratch() const { return scratch_; }

    // The test owns the ChildProcess and may pass the same one again after a kill. The service is
    // told to report readiness on its descriptor 1, and WaitReady is asked only when the start
    // itself worked.
    bool StartService(ChildProcess& service, const std::vector<std::string>& extraArgs = {},
                      const std::function<void()>& inChild = {}) const
    {
        std::vector<std::string> args {"--ready-fd", "1"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        return service.Start(MSGSERVICE_BINARY, args, serviceLog_, inChild) && service.WaitReady();
    }

    // The module id is the peer's only argument; true means that it has also reported ready.
    bool StartPeer(ChildProcess& peerProcess, int32_t moduleId) const
    {
        return peerProcess.Start(IPC_TEST_PEER_BINARY, {std::to_string(moduleId)}, (scratch_ / "peer.log").string()) &&
               peerProcess.WaitReady();
    }

private:
    // Must stay first: the two paths below are built from it in the constructor.
    ScratchDir scratch_;
    std::string runDir_;
    std::string serviceLog_;
};

}  // namespace ipctest
