// Where the message service's socket lives.
//
// The runtime folder is $TARN_IPC_RUNTIME_DIR when set and not empty, else
// $XDG_RUNTIME_DIR/tarn_ipc when XDG_RUNTIME_DIR is set, else /tmp/tarn_ipc-<uid>. A pipe name
// such as "\\.\Pipe\QvDistributedMainService" names the socket by its last component:
// <folder>/QvDistributedMainService.sock. Only letters, digits, '.', '_' and '-' are kept in
// that component, so a pipe name can never point outside the folder.
//
// The folder must be a real directory (not a symbolic link), owned by the effective user, with
// no access for group or others: then no other user can reach the socket or put one there.
//
// Thread-safety: every function may be called from any thread (they read the environment).
#pragma once

#include <string>

namespace tarn_ipc::wire {

std::string RuntimeDir();

// The socket file's name for a pipe name; empty when nothing usable is left of it.
std::string SocketNameForPipe(const std::string& pipeName);

// The socket path for a pipe name in RuntimeDir(); false with `error` set when it has no usable
// name or is too long for a socket address.
bool SocketPathForPipe(const std::string& pipeName, std::string* path, std::string* error);

// Checks the folder as above. With `create`, a missing folder (and its missing parents) is
// made with mode 0700. A folder that already exists is never changed: when it is not as above,
// the answer is false with `error` naming the folder, what is wrong and what to do.
bool PreparePrivateDir(const std::string& dir, bool create, std::string* error);

}  // namespace tarn_ipc::wire
