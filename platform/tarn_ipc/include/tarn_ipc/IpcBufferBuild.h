// An IOChannel over a caller's buffer; the buffer is neither copied nor freed.
//
// Built with isReceived true, the whole buffer is a received message: reads walk it from the
// start and writes are refused, since a received message is never grown. Built with isReceived
// false, the buffer is empty space to write into: writes append until `size` bytes are used,
// and reads return what was written, in order. A null buffer gives a channel on which every
// read and write fails.
//
// Thread-safety: none; one thread at a time.
#pragma once

#include "tarn_ipc/IOChannel.h"

class TARN_IPC_API IpcBufferBuild : public IOChannel {
public:
    IpcBufferBuild(char* buffer, unsigned int size, bool isReceived);
    ~IpcBufferBuild() override;

    int Read(char* buffer, unsigned int size) override;
    int Write(const char* buffer, unsigned int size) override;

    IpcBufferBuild(const IpcBufferBuild&) = delete;
    IpcBufferBuild& operator=(const IpcBufferBuild&) = delete;

    // Bytes that hold a message: written so far, or the whole received buffer.
    unsigned int DataSize() const { return dataEnd_; }

private:
    char* buffer_;
    unsigned int capacity_;
    unsigned int dataEnd_;  // end of the message bytes
    unsigned int readPos_;  // next byte to read
};
