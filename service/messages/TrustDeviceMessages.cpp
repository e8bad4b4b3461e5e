/*
 * Carries a trusted-device request and its one-text answer through a parcel; a null parcel is
 * ignored.
 */
#include "TrustDeviceMessages.h"

namespace DM {

void TrustDeviceRequest::Serialize(std::shared_ptr<MessageParcel> parcel)
{
    if (parcel == nullptr) {
        return;
    }
    parcel->WriteString(deviceId);
    parcel->WriteString(groupId);
    parcel->WriteString(extInfo);
    parcel->Flush();
}

void TrustDeviceRequest::Deserialize(std::shared_ptr<MessageParcel> parcel)
{
    if (parcel == nullptr) {
        return;
    }
    // Must keep the order Serialize uses: all three are strings, so a swap would raise no error
    // and just put values in the wrong fields.
    deviceId = parcel->ReadString();
    groupId = parcel->ReadString();
    extInfo = parcel->ReadString();
}

void TrustDeviceResponse::Serialize(std::shared_ptr<MessageParcel> parcel)
{
    if (parcel == nullptr) {
        return;
    }
    parcel->WriteString(extInfo);
    parcel->Flush();
}

void TrustDeviceResponse::Deserialize(std::shared_ptr<MessageParcel> parcel)
{
    if (parcel == nullptr) {
        return;
    }
    extInfo = parcel->ReadString();
}

}  // namespace DM
