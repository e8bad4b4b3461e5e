// The requests on the trusted-device list: insert and delete (no answer) and the query.
#include <cstdint>

#include "DeviceDataMgr.h"
#include "IpcMessages.h"
#include "RequestPayload.h"
#include "DmLog.h"
#include "TrustDeviceListPersist.h"
#include "tarn_ipc/TarnIpc.h"

namespace DM {

bool DeviceDataMgr::ParseTrustDevice(const CordaneIPCMessageItem* item, TrustDevice& trustDevice)
{
    auto parcel = WrapRequestPayload(item);
    if (!parcel) {
        DM_IPC_LOG(kLogFailure, "Parse trust device message is null.");
        return false;
    }
    TrustDeviceRequest request;
    request.Deserialize(parcel);
    trustDevice.deviceId = request.GetDeviceId();
    trustDevice.groupId = request.GetGroupId();
    trustDevice.extInfo = request.GetExtInfo();
    return true;
}

void DeviceDataMgr::InsertTrustDevice(CordaneIPCMessageItem* item)
{
    TrustDevice trustDevice;
    if (!ParseTrustDevice(item, trustDevice)) {
        DM_IPC_LOG(kLogProgress, "Parse insert trust device failed.");
        return;
    }
    trustDeviceListPersist.InsertTrustDevice(trustDevice);
}

void DeviceDataMgr::DeleteTrustDevice(CordaneIPCMessageItem* item)
{
    TrustDevice trustDevice;
    if (!ParseTrustDevice(item, trustDevice)) {
        DM_IPC_LOG(kLogProgress, "Parse delete trust device failed.");
        return;
    }
    trustDeviceListPersist.DeleteTrustDevice(trustDevice);
}

void DeviceDataMgr::QueryTrustDevice(CordaneIPCMessageItem* item)
{
    TrustDevice trustDevice;
    if (!ParseTrustDevice(item, trustDevice)) {
        DM_IPC_LOG(kLogProgress, "Parse query trust device failed.");
        return;
    }
    TrustDeviceResponse response;
    response.SetExtInfo(trustDeviceListPersist.QueryTrustDevice(trustDevice));
    // The answer's parcel is sized for its text (an insert takes any length); a text beyond the
    // largest message is answered as no entry rather than not at all.
    if (response.WireSize() > MessageParcel::kMaxMsgLen) {
        response.SetExtInfo(std::string());
    }
    auto parcel = MakeReplyParcel(response.WireSize());
    response.Serialize(parcel);
    if (!PostIpc(item->fromModuleId, item->replyMsgId, -1, parcel->GetData(), parcel->GetDataSize(), item->syncMsgId)) {
        DM_IPC_LOG(kLogFailure, "Post query trust device result failed, ret: %d", 0);
    }
}

}  // namespace DM
