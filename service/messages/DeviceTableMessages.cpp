/*
 * Turns the device table messages into parcel streams and back. Each reader must take the fields
 * in the order its writer put them, and each writer ends with Flush. A null parcel leaves the
 * object as it was. Only the get reply varies in length, so WireSize and Serialize both rely on
 * WrittenTexts to agree on how many texts are sent.
 */
#include "DeviceTableMessages.h"

#include <algorithm>
#include <limits>

namespace DM {

void DeviceSetRequest::Serialize(std::shared_ptr<MessageParcel> parcel)
{
    if (parcel == nullptr) {
        return;
    }
    parcel->WriteString(keyId);
    parcel->WriteString(deviceInfo);
    parcel->Flush();
}

void DeviceSetRequest::Deserialize(std::shared_ptr<MessageParcel> parcel)
{
    if (parcel == nullptr) {
        return;
    }
    keyId = parcel->ReadString();
    deviceInfo = parcel->ReadString();
}

void DeviceResultResponse::Serialize(std::shared_ptr<MessageParcel> parcel)
{
    if (parcel == nullptr) {
        return;
    }
    parcel->WriteInt32(result);
    parcel->Flush();
}

void DeviceResultResponse::Deserialize(std::shared_ptr<MessageParcel> parcel)
{
    if (parcel == nullptr) {
        return;
    }
    result = parcel->ReadInt32();
}

void DeviceKeyRequest::Serialize(std::shared_ptr<MessageParcel> parcel)
{
    if (parcel == nullptr) {
        return;
    }
    parcel->WriteString(keyId);
    parcel->Flush();
}

void DeviceKeyRequest::Deserialize(std::shared_ptr<MessageParcel> parcel)
{
    if (parcel == nullptr) {
        return;
    }
    keyId = parcel->ReadString();
}

void DeviceGetResponse::SetDeviceInfoList(const std::vector<std::string>& list)
{
    deviceInfoList = list;
    // Limited while still a size_t, so the narrowing cast cannot produce a negative count.
    deviceInfoCount =
        static_cast<int32_t>(std::min<size_t>(list.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max())));
}

size_t DeviceGetResponse::WrittenTexts() const
{
    // The count may have come off the wire; never index past the texts actually held.
    return deviceInfoCount > 0 ? std::min(static_cast<size_t>(deviceInfoCount), deviceInfoList.size()) : 0;
}

int64_t DeviceGetResponse::WireSize() const
{
    // The two integers are the count and the result. This sum must change along with Serialize,
    // since the reply's parcel is sized from it.
    int64_t size = 2 * MessageParcel::kInt32WireSize;
    const size_t texts = WrittenTexts();
    for (size_t i = 0; i < texts; ++i) {
        size += MessageParcel::StringWireSize(deviceInfoList[i]);
    }
    return size;
}

void DeviceGetResponse::Serialize(std::shared_ptr<MessageParcel> parcel)
{
    if (parcel == nullptr) {
        return;
    }
    parcel->WriteInt32(deviceInfoCount);
    const size_t texts = WrittenTexts();
    for (size_t i = 0; i < texts; ++i) {
        parcel->WriteString(deviceInfoList[i]);
    }
    parcel->WriteInt32(result);
    parcel->Flush();
}

void DeviceGetResponse::Deserialize(std::shared_ptr<MessageParcel> parcel)
{
    if (parcel == nullptr) {
        return;
    }
    deviceInfoCount = parcel->ReadInt32();
    // A damaged count must not make us append billions of empty texts.
    const int32_t texts = std::min(deviceInfoCount, kMaxWireTexts);
    // A count of 0 or -1, the latter being what a short payload yields, skips the loop.
    for (int32_t i = 0; i < texts; ++i) {
        // Appends to what the list already holds, so read into a fresh object.
        deviceInfoList.push_back(parcel->ReadString());
    }
    result = parcel->ReadInt32();
}

}  // namespace DM
