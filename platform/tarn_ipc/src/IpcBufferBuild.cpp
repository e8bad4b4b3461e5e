#include "tarn_ipc/IpcBufferBuild.h"

#include <climits>
#include <cstring>

IpcBufferBuild::IpcBufferBuild(char* buffer, unsigned int size, bool isReceived)
    : buffer_(buffer), capacity_(buffer != nullptr ? size : 0), dataEnd_(isReceived ? capacity_ : 0), readPos_(0)
{
}

IpcBufferBuild::~IpcBufferBuild() = default;

int IpcBufferBuild::Read(char* buffer, unsigned int size)
{
    // The result is an int, so a request that cannot be reported as a count is refused.
    if (size > static_cast<unsigned int>(INT_MAX) || (buffer == nullptr && size != 0)) {
        return -1;
    }
    if (size > dataEnd_ - readPos_) {
        return -1;
    }
    if (size != 0) {
        std::memcpy(buffer, buffer_ + readPos_, size);
    }
    readPos_ += size;
    return static_cast<int>(size);
}

int IpcBufferBuild::Write(const char* buffer, unsigned int size)
{
    if (size > static_cast<unsigned int>(INT_MAX) || (buffer == nullptr && size != 0)) {
        return -1;
    }
    // A received message is complete: its data reach the end of the channel, so nothing fits.
    if (size > capacity_ - dataEnd_) {
        return -1;
    }
    if (size != 0) {
        std::memcpy(buffer_ + dataEnd_, buffer, size);
    }
    dataEnd_ += size;
    return static_cast<int>(size);
}
