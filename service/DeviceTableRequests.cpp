// The requests on the three device tables: set and delete (registered), the get handlers
// (exported for the host), their readers and writers, and the change notification.
#include <algorithm>

#include "DeviceDataMgr.h"
#include "DmProtocol.h"
#include "DmStatus.h"
#include "IpcMessages.h"
#include "RequestPayload.h"
#include "DmLog.h"
#include "tarn_ipc/TarnIpc.h"

namespace DM {

namespace {

// Least room, in bytes, that a get reply's parcel reserves per text.
constexpr int32_t kTextSlot = 1024;

}  // namespace

// Copies both fields out, because the parcel only points into the item's own memory. False means
// there was no payload at all; a payload that is too short still returns true with empty strings.
bool DeviceDataMgr::ParseSetDevice(const CordaneIPCMessageItem* item, std::string& keyId, std::string& deviceInfo)
{
    auto parcel = WrapRequestPayload(item);
    if (!parcel) {
        DM_IPC_LOG(kLogFailure, "Set device message is null.");
        return false;
    }
    DeviceSetRequest request;
    request.Deserialize(parcel);
    keyId = request.GetKeyId();
    deviceInfo = request.GetDeviceInfo();
    return true;
}

// Same contract as ParseSetDevice, for a payload holding just the key id.
bool DeviceDataMgr::ParseDeleteDevice(const CordaneIPCMessageItem* item, std::string& keyId)
{
    auto parcel = WrapRequestPayload(item);
    if (!parcel) {
        // Deliberately the set reader's text: log readers match on it for every table request.
        DM_IPC_LOG(kLogFailure, "Set device message is null.");
        return false;
    }
    DeviceDeleteRequest request;
    request.Deserialize(parcel);
    keyId = request.GetKeyId();
    return true;
}

// Serves single gets and list requests alike, so the key id is logged for both.
bool DeviceDataMgr::ParseGetDevice(const CordaneIPCMessageItem* item, std::string& keyId)
{
    auto parcel = WrapRequestPayload(item);
    if (!parcel) {
        // Deliberately the set reader's text, as for a delete.
        DM_IPC_LOG(kLogFailure, "Set device message is null.");
        return false;
    }
    DeviceGetRequest request;
    request.Deserialize(parcel);
    keyId = request.GetKeyId();
    DM_IPC_LOG(kLogDetail, "Get device key:%s", keyId.c_str());
    return true;
}

// Also called after a failed parse. A null item has nobody to answer, while an item that merely
// lacks a payload still gets its status.
void DeviceDataMgr::PostSetDeviceResult(const CordaneIPCMessageItem* item, int result)
{
    if (item == nullptr) {
        return;
    }
    auto parcel = std::make_shared<MessageParcel>();
    DeviceSetResponse response;
    response.SetResult(result);
    response.Serialize(parcel);
    // The requester's replyMsgId becomes this message's id, and -1 fills the reply's own
    // replyMsgId. The parcel has to stay alive across the call because GetData hands out a
    // pointer.
    if (!PostIpc(item->fromModuleId, item->replyMsgId, -1, parcel->GetData(), parcel->GetDataSize(), item->syncMsgId)) {
        DM_IPC_LOG(kLogFailure, "Post set device result failed, ret: %d", 0);
    }
}

void DeviceDataMgr::PostDeleteDeviceResult(const CordaneIPCMessageItem* item, int result)
{
    if (item == nullptr) {
        DM_IPC_LOG(kLogFailure, "Delete device message is null.");
        return;
    }
    auto parcel = std::make_shared<MessageParcel>();
    DeviceDeleteResponse response;
    response.SetResult(result);
    response.Serialize(parcel);
    if (!PostIpc(item->fromModuleId, item->replyMsgId, -1, parcel->GetData(), parcel->GetDataSize(), item->syncMsgId)) {
        DM_IPC_LOG(kLogFailure, "Post delete device result failed, ret: %d", 0);
    }
}

// Fills the response first and sizes the parcel from it afterwards, so the size check has to come
// before MakeReplyParcel, which caps the length at the largest message.
void DeviceDataMgr::PostGetDeviceResult(const CordaneIPCMessageItem* item, std::vector<std::string> deviceInfoList,
                                        int result)
{
    if (item == nullptr) {
        DM_IPC_LOG(kLogFailure, "Get device message is null.");
        return;
    }
    DeviceGetResponse response;
    response.SetResult(result);
    response.SetDeviceInfoList(deviceInfoList);
    // The parcel is sized for what it carries (a text may be longer than one 1024-byte slot).
    // A list beyond the largest message is answered as a failed query rather than with a
    // reply of no length or a negative one.
    if (response.WireSize() > MessageParcel::kMaxMsgLen) {
        // Emptying the list also sets the count to 0, so WireSize shrinks to the two integers and
        // the reply is sure to fit.
        response.SetDeviceInfoList({});
        response.SetResult(kStatusQueryFailed);
    }
    // At least one slot, even for an empty list. Three short texts reserve 3 * 1024 = 3072 bytes;
    // a single text of 2000 bytes exceeds its 1024-byte slot, so the wire size decides instead.
    // The 64-bit type keeps the product from overflowing.
    const int64_t slots = std::max<int64_t>(response.GetDeviceInfoCount(), 1);
    auto parcel = MakeReplyParcel(response.WireSize(), kTextSlot * slots);
    response.Serialize(parcel);
    if (!PostIpc(item->fromModuleId, item->replyMsgId, -1, parcel->GetData(), parcel->GetDataSize(), item->syncMsgId)) {
        DM_IPC_LOG(kLogFailure, "Post get device result failed, ret: %d", 0);
    }
}

// Publishes instead of posting, so no receiver is named. A failure is only logged and does not
// alter the result sent to the requester.
void DeviceDataMgr::NotifyClientDeviceInfoChange(DatabaseTableType tableType)
{
    DM_IPC_LOG(kLogProgress, "NotifyClientDeviceInfoChange Begin.");
    auto parcel = std::make_shared<MessageParcel>();
    DeviceInfoChangeNotify notify;
    notify.SetTableType(tableType);
    notify.Serialize(parcel);
    CordaneIPCMessageItem item;
    InitCordaneIPCMessageItem(&item);
    item.msgData = parcel->GetData();
    item.msgLen = parcel->GetDataSize();
    item.msgId = kMsgDeviceInfoChange;
    const int ret = CordanePublishIPCMessage(ipcClient.load(), &item);
    DM_IPC_LOG(kLogProgress, "NotifyClientDeviceInfoChange finished, ret: %d", ret);
}

// Shared path of the three set handlers: read, store, notify, answer. The handler supplies the
// store method as a member pointer, along with the table it changes.
void DeviceDataMgr::ServeSet(CordaneIPCMessageItem* item, SetOperation operation, DatabaseTableType tableType)
{
    std::string keyId;
    std::string deviceInfo;
    if (!ParseSetDevice(item, keyId, deviceInfo)) {
        PostSetDeviceResult(item, kStatusUnreadable);
        return;
    }
    const int result = (devicePersistence.*operation)(keyId, deviceInfo);
    // Subscribers hear of a change only when the store reports success, and the notification is
    // published before the requester's reply is posted.
    if (result == kStatusOk) {
        NotifyClientDeviceInfoChange(tableType);
    }
    PostSetDeviceResult(item, result);
}

// Follows the same order as ServeSet, with a key id alone.
void DeviceDataMgr::ServeDelete(CordaneIPCMessageItem* item, DeleteOperation operation, DatabaseTableType tableType)
{
    std::string keyId;
    if (!ParseDeleteDevice(item, keyId)) {
        PostDeleteDeviceResult(item, kStatusUnreadable);
        return;
    }
    const int result = (devicePersistence.*operation)(keyId);
    if (result == kStatusOk) {
        NotifyClientDeviceInfoChange(tableType);
    }
    PostDeleteDeviceResult(item, result);
}

// A readable request is answered with one text whatever the store's result, so the receiver must
// look at the result and not at the count. An unreadable one gets a count of 0.
void DeviceDataMgr::ServeGet(CordaneIPCMessageItem* item, GetOperation operation)
{
    std::string keyId;
    if (!ParseGetDevice(item, keyId)) {
        PostGetDeviceResult(item, {}, kStatusUnreadable);
        return;
    }
    std::string deviceInfo;
    const int result = (devicePersistence.*operation)(keyId, deviceInfo);
    // One text, also the empty one when the store found nothing.
    PostGetDeviceResult(item, {deviceInfo}, result);
}

// Although the key id is unused, the request must still carry a payload; without one it is
// answered as unreadable and the store is not asked.
void DeviceDataMgr::ServeGetList(CordaneIPCMessageItem* item, ListOperation operation)
{
    std::string keyId;  // read and logged, not used
    if (!ParseGetDevice(item, keyId)) {
        PostGetDeviceResult(item, {}, kStatusUnreadable);
        return;
    }
    std::vector<std::string> deviceInfoList;
    const int result = (devicePersistence.*operation)(deviceInfoList);
    // The move spares one copy into the by-value parameter; the response then makes its own.
    PostGetDeviceResult(item, std::move(deviceInfoList), result);
}

void DeviceDataMgr::SetBoundDevice(CordaneIPCMessageItem* item)
{
    DM_IPC_LOG(kLogDetail, "Set bound device.");
    // The store method and the table constant must name the same table, or subscribers are told of
    // a change in the wrong one. The same holds for the other set and delete handlers.
    ServeSet(item, &DevicePersistence::SetBoundDevice, BOUND_DEVICE_TABLE);
}

void DeviceDataMgr::SetPresentDevice(CordaneIPCMessageItem* item)
{
    ServeSet(item, &DevicePersistence::SetPresentDevice, PRESENT_DEVICE_TABLE);
}

void DeviceDataMgr::SetUdidDevice(CordaneIPCMessageItem* item)
{
    ServeSet(item, &DevicePersistence::SetUdidDevice, UDID_DEVICE_TABLE);
}

void DeviceDataMgr::DeleteBoundDevice(CordaneIPCMessageItem* item)
{
    ServeDelete(item, &DevicePersistence::DeleteBoundDevice, BOUND_DEVICE_TABLE);
}

void DeviceDataMgr::DeletePresentDevice(CordaneIPCMessageItem* item)
{
    ServeDelete(item, &DevicePersistence::DeletePresentDevice, PRESENT_DEVICE_TABLE);
}

void DeviceDataMgr::DeleteUdidDevice(CordaneIPCMessageItem* item)
{
    ServeDelete(item, &DevicePersistence::DeleteUdidDevice, UDID_DEVICE_TABLE);
}

void DeviceDataMgr::GetBoundDevice(CordaneIPCMessageItem* item)
{
    DM_IPC_LOG(kLogDetail, "Get bound device.");
    // Reads change nothing, so the get handlers pass no table and publish no notification.
    ServeGet(item, &DevicePersistence::GetBoundDevice);
}

void DeviceDataMgr::GetPresentDevice(CordaneIPCMessageItem* item)
{
    ServeGet(item, &DevicePersistence::GetPresentDevice);
}

void DeviceDataMgr::GetUdidDevice(CordaneIPCMessageItem* item)
{
    ServeGet(item, &DevicePersistence::GetUdidDevice);
}

void DeviceDataMgr::GetBoundDeviceList(CordaneIPCMessageItem* item)
{
    // Returns the whole table in one reply; a list too large for one message comes back empty with
    // kStatusQueryFailed.
    ServeGetList(item, &DevicePersistence::GetBoundDeviceList);
}

void DeviceDataMgr::GetPresentDeviceList(CordaneIPCMessageItem* item)
{
    ServeGetList(item, &DevicePersistence::GetPresentDeviceList);
}

}  // namespace DM
