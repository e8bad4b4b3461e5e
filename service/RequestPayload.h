// The parcels of one request: its payload wrapped in place for reading, and a reply's parcel
// sized for what it carries.
#pragma once

#include <algorithm>
#include <cstdint>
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

// A zeroed parcel for a reply of wireSize bytes: at least minimum bytes (the usual 1024 per
// text), more when the texts are longer, never beyond the largest message. A caller checks
// first that wireSize fits the largest message.
inline std::shared_ptr<MessageParcel> MakeReplyParcel(int64_t wireSize, int64_t minimum = MessageParcel::kDefaultMsgLen)
{
    const int64_t length = std::min<int64_t>(std::max(minimum, wireSize), MessageParcel::kMaxMsgLen);
    return std::make_shared<MessageParcel>(static_cast<int32_t>(length));
}

}  // namespace DM
