#include "tarn_ipc/IOChannel.h"

// Out of line so that the vtable and type information live in the library.
IOChannel::~IOChannel() = default;
