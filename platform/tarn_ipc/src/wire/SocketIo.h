// Blocking socket helpers of the client side: connect to the service's socket and send one
// whole frame. The service uses non-blocking sockets and its own output queue instead.
//
// Thread-safety: each call works on the descriptor it is given; callers serialise sends on one
// descriptor themselves, so that frames never interleave.
#pragma once

#include <cstddef>
#include <string>

#include "wire/Frame.h"

namespace tarn_ipc::wire {

// A connected stream socket (close-on-exec) that the caller owns from then on, or -1 with
// `error` set.
int ConnectUnix(const std::string& path, std::string* error);

// The same, except that a listener whose queue of waiting connections is full fails the call
// at once (EAGAIN) instead of holding it. The socket it returns blocks, as ConnectUnix's does.
int ConnectUnixNoWait(const std::string& path, std::string* error);

// Sends header and payload completely; false when the peer is gone. Never raises SIGPIPE.
bool SendFrame(int fd, const FrameHeader& header, const char* payload);

}  // namespace tarn_ipc::wire
