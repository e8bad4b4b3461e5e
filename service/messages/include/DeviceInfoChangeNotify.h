// DM::DeviceInfoChangeNotify: the change notification published (message id 0x800018) after
// every successful set or delete of a device table.
//
// Wire form: tableType (int32, a DM::DatabaseTableType value).
//
// Thread-safety: none; each object belongs to the one handler call that made it.
#pragma once

#include <cstdint>
#include <memory>

#include "DatabaseTableType.h"
#include "IpcRequest.h"
#include "MessageParcel.h"

namespace DM {

class DeviceInfoChangeNotify final : public IpcRequest {
public:
    DeviceInfoChangeNotify() = default;
    ~DeviceInfoChangeNotify() = default;

    void Serialize(std::shared_ptr<MessageParcel> parcel) override;
    void Deserialize(std::shared_ptr<MessageParcel> parcel) override;

    void SetTableType(DatabaseTableType value) { tableType = static_cast<int32_t>(value); }
    // As read off the wire: a damaged payload may carry a value that names no table.
    DatabaseTableType GetTableType() const { return static_cast<DatabaseTableType>(tableType); }

private:
    int32_t tableType = 0;
};

}  // namespace DM
