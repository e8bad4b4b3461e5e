// One peer module of the service benchmark: its own connection to the message service, over
// which it sends a set of a bound device and waits for the answer.
//
// Each peer names its own message id for its answers, so that answers find their peer without
// a lock shared by all peers. The connection is made in the constructor, in the socket folder
// that TARN_IPC_RUNTIME_DIR names at that moment.
//
// Thread-safety: RoundTrip is called by one thread at a time per peer; different peers may
// run at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "tarn_ipc/TarnIpc.h"

class SetPeer {
public:
    // The result RoundTrip gives when no answer came within its patience.
    static constexpr int kLost = 1;

    SetPeer(int moduleId, int answerMsgId);
    ~SetPeer();
    SetPeer(const SetPeer&) = delete;
    SetPeer& operator=(const SetPeer&) = delete;

    bool Connected() const { return client_ != nullptr; }

    // The answer's result (0 when the record was stored), or kLost when none came within
    // `patience`.
    int RoundTrip(const std::string& keyId, const std::string& deviceInfo,
                  std::chrono::milliseconds patience = std::chrono::seconds(10));

private:
    static void OnAnswer(CordaneIPCMessageItem* item);
    void Answered(int result);

    void* client_ = nullptr;
    int answerMsgId_;
    std::mutex mutex_;
    std::condition_variable answered_;
    bool waiting_ = false;
    int result_ = kLost;
};
