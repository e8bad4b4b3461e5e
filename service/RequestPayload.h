// Wraps the request payload of a received item in place, for reading.
#pragma once

#include <memory>

#include "MessageParcel.h"
#include "tarn_ipc/CordaneIPCMessageItem.h"

namespace DM {

// Null when the item is absent or carries no payload; the parcel neither copies nor frees it.
inline std::shared_ptr<MessageParcel> WrapRequestPayload(const CordaneIPCMessageItem* item)
{
    if (item == nullptr || item->msgLen < 1 || item->msgData == nullptr) {
        return nullptr;
    }
    return std::make_shared<MessageParcel>(item->msgLen, item->msgData, false);
}

}  // namespace DM
