// A byte channel that a DataStream reads from and writes to.
//
// Read copies exactly `size` bytes into `buffer` and returns `size`, or returns a negative
// value and consumes nothing when fewer bytes are left. Write appends exactly `size` bytes and
// returns `size`, or returns a negative value and writes nothing when they do not fit.
//
// Thread-safety: none; a channel belongs to one thread at a time.
#pragma once

#include "tarn_ipc/TarnIpcApi.h"

class TARN_IPC_API IOChannel {
public:
    virtual ~IOChannel();
    virtual int Read(char* buffer, unsigned int size) = 0;
    virtual int Write(const char* buffer, unsigned int size) = 0;
};
