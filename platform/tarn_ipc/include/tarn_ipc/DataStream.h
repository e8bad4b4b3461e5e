// Typed reads and writes of one IPC message over an IOChannel.
//
// Encoding: an int32 is 4 bytes, little-endian; a string is its byte length as such an int32,
// followed by its bytes (no terminator). Writes append in call order and return the bytes they
// added (4 for an int32, 4 + length for a string); a write that does not fit returns a negative
// value and writes nothing, and later writes still go on from the same place.
//
// Reads are bounds-checked by the channel. The first read that cannot be satisfied (fewer bytes
// left than an int32, a negative string length, a length beyond the bytes left) puts the stream
// in a failed state: that read and every later one return the empty text or -1, because once a
// value is lost the bytes after it no longer line up with the fields. A 0-byte payload reads
// as nothing but empty texts and -1.
//
// Flush returns the bytes written so far (N: the message is the first N bytes of the buffer).
// The bool of the constructor says whether the stream deletes its channel when destroyed.
//
// Thread-safety: none; one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "tarn_ipc/IOChannel.h"

class TARN_IPC_API DataStream {
public:
    // The value a failed ReadInt32 returns.
    static constexpr int32_t kFailedInt32 = -1;

    DataStream(IOChannel* channel, bool ownsChannel);
    virtual ~DataStream();

    virtual int32_t ReadInt32();
    virtual std::string ReadString();
    virtual int WriteInt32(int32_t value);
    virtual int WriteString(const std::string& value);
    virtual int Flush();

    // True once a read has failed.
    bool ReadFailed() const { return readFailed_; }

    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

private:
    IOChannel* channel_;
    bool ownsChannel_;
    bool readFailed_ = false;
    int64_t written_ = 0;
};
