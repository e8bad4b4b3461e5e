// The requests and responses on the three device tables: set, delete and get of a device
// record.
//
// Wire forms (stream values in order; the int32 and string encodings are the IPC stream's):
//   DeviceSetRequest      keyId, deviceInfo
//   DeviceSetResponse     result       (one class with DeviceDeleteResponse: DeviceResultResponse)
//   DeviceDeleteRequest   keyId
//   DeviceDeleteResponse  result
//   DeviceGetRequest      keyId
//   DeviceGetResponse     deviceInfoCount, that many deviceInfo texts, result
// A response whose size depends on what it carries says so with WireSize().
// Texts are UTF-8. A field read from a parcel without stream, or past the end of a short
// payload, is "" or -1; nothing read is validated.
//
// Thread-safety: none; each object belongs to the one handler call that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IpcRequest.h"
#include "MessageParcel.h"

namespace DM {

class DeviceSetRequest final : public IpcRequest {
public:
    DeviceSetRequest() = default;
    ~DeviceSetRequest() = default;

    void Serialize(std::shared_ptr<MessageParcel> parcel) override;
    void Deserialize(std::shared_ptr<MessageParcel> parcel) override;

    std::string GetKeyId() const { return keyId; }
    std::string GetDeviceInfo() const { return deviceInfo; }
    void SetKeyId(const std::string& value) { keyId = value; }
    void SetDeviceInfo(const std::string& value) { deviceInfo = value; }

private:
    std::string keyId;
    std::string deviceInfo;
};

// The answer to a set or a delete: the same bytes for both.
class DeviceResultResponse final : public IpcRequest {
public:
    DeviceResultResponse() = default;
    ~DeviceResultResponse() = default;

    void Serialize(std::shared_ptr<MessageParcel> parcel) override;
    void Deserialize(std::shared_ptr<MessageParcel> parcel) override;

    void SetResult(int32_t value) { result = value; }
    int32_t GetResult() const { return result; }

private:
    int32_t result = 0;
};

using DeviceSetResponse = DeviceResultResponse;
using DeviceDeleteResponse = DeviceResultResponse;

// A request that names one key id: a delete and a get are the same bytes.
class DeviceKeyRequest final : public IpcRequest {
public:
    DeviceKeyRequest() = default;
    ~DeviceKeyRequest() = default;

    void Serialize(std::shared_ptr<MessageParcel> parcel) override;
    void Deserialize(std::shared_ptr<MessageParcel> parcel) override;

    std::string GetKeyId() const { return keyId; }
    void SetKeyId(const std::string& value) { keyId = value; }

private:
    std::string keyId;
};

using DeviceDeleteRequest = DeviceKeyRequest;
using DeviceGetRequest = DeviceKeyRequest;

class DeviceGetResponse final : public IpcRequest {
public:
    // No real message holds more texts than this: each takes at least its 4-byte length, and a
    // message is at most MessageParcel::kMaxMsgLen bytes. A larger count read off the wire is a
    // damaged payload and only this many texts are read for it.
    static constexpr int32_t kMaxWireTexts = MessageParcel::kMaxMsgLen / 4;

    DeviceGetResponse() = default;
    ~DeviceGetResponse() = default;

    void Serialize(std::shared_ptr<MessageParcel> parcel) override;
    void Deserialize(std::shared_ptr<MessageParcel> parcel) override;
    // Bytes Serialize writes: the count, each text it writes with its length, the result.
    int64_t WireSize() const;

    void SetResult(int32_t value) { result = value; }
    int32_t GetResult() const { return result; }

    // Copies the list and sets the count to its size.
    void SetDeviceInfoList(const std::vector<std::string>& list);
    std::vector<std::string> GetDeviceInfoList() const { return deviceInfoList; }
    int32_t GetDeviceInfoCount() const { return deviceInfoCount; }

private:
    // How many texts Serialize writes: the count, but never more than the list holds.
    size_t WrittenTexts() const;

    int32_t result = 0;
    int32_t deviceInfoCount = 0;
    std::vector<std::string> deviceInfoList;
};

}  // namespace DM
