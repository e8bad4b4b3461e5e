// The trusted-device request (insert, delete and query share it) and the query's response.
//
// Wire forms (stream values in order):
//   TrustDeviceRequest   deviceId, groupId, extInfo
//   TrustDeviceResponse  extInfo
// Note the request puts the device id first, unlike the TrustDevice record, which starts with
// the group id; the handlers copy the fields by name. Texts are UTF-8; a text read past the
// end of a short payload, or from a parcel without stream, is "".
//
// Thread-safety: none; each object belongs to the one handler call that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "IpcRequest.h"
#include "MessageParcel.h"

namespace DM {

class TrustDeviceRequest final : public IpcRequest {
public:
    TrustDeviceRequest() = default;
    ~TrustDeviceRequest() = default;

    void Serialize(std::shared_ptr<MessageParcel> parcel) override;
    void Deserialize(std::shared_ptr<MessageParcel> parcel) override;

    std::string GetDeviceId() const { return deviceId; }
    std::string GetGroupId() const { return groupId; }
    std::string GetExtInfo() const { return extInfo; }
    void SetDeviceId(const std::string& value) { deviceId = value; }
    void SetGroupId(const std::string& value) { groupId = value; }
    void SetExtInfo(const std::string& value) { extInfo = value; }

private:
    std::string deviceId;
    std::string groupId;
    std::string extInfo;
};

class TrustDeviceResponse final : public IpcRequest {
public:
    TrustDeviceResponse() = default;
    ~TrustDeviceResponse() = default;

    void Serialize(std::shared_ptr<MessageParcel> parcel) override;
    void Deserialize(std::shared_ptr<MessageParcel> parcel) override;
    // Bytes Serialize writes: the text with its length.
    int64_t WireSize() const { return MessageParcel::StringWireSize(extInfo); }

    void SetExtInfo(const std::string& value) { extInfo = value; }
    std::string GetExtInfo() const { return extInfo; }

private:
    std::string extInfo;
};

}  // namespace DM
