// DM::IpcRequest: the base of every message the service reads or writes.
//
// A message is nothing but the stream values of its fields, written by Serialize and read back
// in the same order by Deserialize; the IPC item's message id alone tells which class a payload
// holds. Both operations ignore a null parcel. Objects are created and destroyed as their own
// class for one handler call, so the destructor is not virtual; it is protected so that no one
// can delete a message through this base.
//
// Thread-safety: none; a message object belongs to the one handler call that made it.
#pragma once

#include <memory>
#include <string>

#include "MessageParcel.h"

namespace DM {

class IpcRequest {
public:
    virtual void Serialize(std::shared_ptr<MessageParcel> parcel) = 0;
    virtual void Deserialize(std::shared_ptr<MessageParcel> parcel) = 0;

protected:
    IpcRequest() = default;
    IpcRequest(const IpcRequest&) = default;
    IpcRequest& operator=(const IpcRequest&) = default;
    ~IpcRequest() = default;

    // Kept in the class layout; no operation reads or writes it.
    std::string reserved;
};

}  // namespace DM
