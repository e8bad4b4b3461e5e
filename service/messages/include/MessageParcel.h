// DM::MessageParcel: the buffer one IPC message is written into or read from.
//
// A parcel either owns a zeroed buffer that it allocates (to write a response or a
// notification) or wraps a received payload in place, without copying it and without ever
// freeing it (to read a request). Over the bytes it keeps an IpcBufferBuild channel and a
// DataStream, and it records the result of every write so that GetDataSize can tell how many
// bytes to post, or the first write failure.
//
// Construction never fails outwardly: a length outside 1..102400, a failed allocation or a null
// payload is logged and leaves a parcel without stream, which writes nothing, reads "" and -1
// and reports a size of 0.
//
// Thread-safety: none. A parcel lives for one message on one handler thread and is shared only
// through a std::shared_ptr; it is never copied.
#pragma once

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "DmLog.h"
#include "MemsetS.h"
#include "tarn_ipc/DataStream.h"
#include "tarn_ipc/IpcBufferBuild.h"

namespace DM {

class MessageParcel {
public:
    // The longest message a parcel holds, in bytes (inclusive).
    static constexpr int32_t kMaxMsgLen = 102400;
    static constexpr int32_t kDefaultMsgLen = 1024;

    // Bytes a value takes on the wire: an int32, and a text (its int32 length, then its bytes).
    static constexpr int64_t kInt32WireSize = 4;
    static int64_t StringWireSize(const std::string& value)
    {
        return kInt32WireSize + static_cast<int64_t>(value.size());
    }

    explicit MessageParcel(int32_t msgLen = kDefaultMsgLen, char* buffer = nullptr, bool allocate = true)
        : isAllocated(false), msgBuffer(nullptr), ds(nullptr), ipcBuffer(nullptr)
    {
        Init(buffer, msgLen, allocate);
    }

    ~MessageParcel()
    {
        delete ds;
        ds = nullptr;
        delete ipcBuffer;
        ipcBuffer = nullptr;
        // A wrapped payload belongs to the IPC library and outlives us.
        if (msgBuffer != nullptr && isAllocated) {
            delete[] msgBuffer;
            msgBuffer = nullptr;
        }
        isAllocated = false;
    }

    MessageParcel(const MessageParcel&) = delete;
    MessageParcel& operator=(const MessageParcel&) = delete;

    char* GetData() const { return msgBuffer; }

    // Bytes to post: the sum of the write results, or the first negative one (a write that did
    // not fit), so that a caller never posts a message that lost a field.
    int32_t GetDataSize() const
    {
        int64_t total = 0;
        for (const int32_t size : writeSizes) {
            if (size < 0) {
                return size;
            }
            total += size;
        }
        return total > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                           : static_cast<int32_t>(total);
    }

    void WriteString(std::string value)
    {
        if (ds != nullptr) {
            writeSizes.push_back(ds->WriteString(value));
        }
    }

    void WriteInt32(int32_t value)
    {
        if (ds != nullptr) {
            writeSizes.push_back(ds->WriteInt32(value));
        }
    }

    std::string ReadString() { return ds != nullptr ? ds->ReadString() : std::string(); }

    int32_t ReadInt32() { return ds != nullptr ? ds->ReadInt32() : -1; }

    void Flush()
    {
        if (ds != nullptr) {
            (void)ds->Flush();
        }
    }

private:
    friend class MessageParcelTestPeer;  // lets tests swap in a stream with scripted results

    // Builds buffer, channel and stream, stopping at the first failure; runs once, from the
    // constructor, so a parcel is ready or without stream for its whole life.
    void Init(char* buffer, int32_t msgLen, bool allocate)
    {
        if (msgLen < 1 || msgLen > kMaxMsgLen) {
            DM_IPC_LOG(kLogFailure, "[DMMsg] The parameter invalid, msgLen:%d", msgLen);
            return;
        }
        const auto length = static_cast<unsigned int>(msgLen);
        if (allocate) {
            msgBuffer = new (std::nothrow) char[length];
            if (msgBuffer == nullptr) {
                DM_IPC_LOG(kLogFailure, "[DMMsg] new msgBuffer failed.");
                return;
            }
            if (memset_s(msgBuffer, length, 0, length) != 0) {
                DM_IPC_LOG(kLogFailure, "[DMMsg] memset msgBuffer failed.");
                // Not yet marked as ours, so the destructor would not free it: do it here.
                delete[] msgBuffer;
                msgBuffer = nullptr;
                return;
            }
        } else {
            msgBuffer = buffer;
            if (msgBuffer == nullptr) {
                DM_IPC_LOG(kLogFailure, "[DMMsg] msgBuffer is nullptr.");
                return;
            }
        }
        isAllocated = allocate;

        ipcBuffer = new (std::nothrow) IpcBufferBuild(msgBuffer, length, !allocate);
        if (ipcBuffer == nullptr) {
            DM_IPC_LOG(kLogFailure, "[DMMsg] ipcBuffer is nullptr.");
            return;
        }
        // The stream must not delete the channel: the parcel deletes it, after the stream.
        ds = new (std::nothrow) DataStream(ipcBuffer, false);
        if (ds == nullptr) {
            DM_IPC_LOG(kLogFailure, "[DMMsg] ds is nullptr.");
        }
    }

    bool isAllocated;
    char* msgBuffer;
    DataStream* ds;
    IpcBufferBuild* ipcBuffer;
    std::vector<int32_t> writeSizes;
};

}  // namespace DM
