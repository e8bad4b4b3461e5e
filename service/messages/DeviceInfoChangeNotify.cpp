/*
 * Writes and reads the table change notice, a single int32, and leaves the object unchanged when
 * the parcel is null.
 */
#include "DeviceInfoChangeNotify.h"

namespace DM {

void DeviceInfoChangeNotify::Serialize(std::shared_ptr<MessageParcel> parcel)
{
    if (parcel == nullptr) {
        return;
    }
    parcel->WriteInt32(tableType);
    parcel->Flush();
}

void DeviceInfoChangeNotify::Deserialize(std::shared_ptr<MessageParcel> parcel)
{
    if (parcel == nullptr) {
        return;
    }
    tableType = parcel->ReadInt32();
}

}  // namespace DM
