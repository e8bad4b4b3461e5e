// The service's lifecycle: the singleton and its statics, start-up, shutdown, the handler
// registration and the one routine through which every reply leaves.
#include "DeviceDataMgr.h"

// The key-name constants come first: their copies here are constructed before the stores.
#include "ProtocolKeyNames.h"
#include "DeviceInfoKeyNames.h"

#include "DmProtocol.h"
#include "DmLog.h"
#include "TrustDeviceListPersist.h"
#include "WinFile.h"
#include "tarn_ipc/TarnIpc.h"

namespace DM {

namespace {

constexpr DWORD kSyncReplyDelayMs = 2;

}  // namespace

DevicePersistence DeviceDataMgr::devicePersistence;
TrustDeviceListPersist DeviceDataMgr::trustDeviceListPersist;
// Null until RegisterIpc has created a client and again after UnRegisterIpc. Each user loads it
// afresh instead of keeping a copy.
std::atomic<void*> DeviceDataMgr::ipcClient {nullptr};

DeviceDataMgr::DeviceDataMgr() = default;

// Runs the shutdown even if UnInit was already called; the client part then finds a null pointer
// and returns early.
DeviceDataMgr::~DeviceDataMgr()
{
    UnInit();
}

DeviceDataMgr& DeviceDataMgr::operator=(const DeviceDataMgr&)
{
    return *this;
}

DeviceDataMgr& DeviceDataMgr::GetInstance()
{
    // Built on the first call, with initialisation that C++ makes thread-safe, and destroyed at
    // normal process exit, which runs UnInit.
    static DeviceDataMgr instance;
    return instance;
}

void DeviceDataMgr::Init()
{
    DM_IPC_LOG(kLogProgress, "Init DeviceDataMgr.");
    RegisterIpc();
    InitDataBase();
    DM_IPC_LOG(kLogProgress, "Init DeviceDataMgr finished.");
}

void DeviceDataMgr::RegisterIpc()
{
    // A repeated Init therefore neither creates a second client nor registers the handlers twice,
    // though InitDataBase still runs again.
    if (ipcClient.load() != nullptr) {
        DM_IPC_LOG(kLogProgress, "ipcClient is ready.");
        return;
    }
    void* client = CreateIPCMessageClient(kDmModuleId, 0, 0, kDmPipeName);
    if (client == nullptr) {
        return;
    }
    // Stored before the first callback is registered, because a handler may run from then on and
    // its reply goes through PostIpc, which loads this pointer.
    ipcClient.store(client);
    CordaneRegisterMessageCallback(client, kMsgSetBoundDevice, &DeviceDataMgr::SetBoundDevice);
    CordaneRegisterMessageCallback(client, kMsgDeleteBoundDevice, &DeviceDataMgr::DeleteBoundDevice);
    CordaneRegisterMessageCallback(client, kMsgSetPresentDevice, &DeviceDataMgr::SetPresentDevice);
    CordaneRegisterMessageCallback(client, kMsgDeletePresentDevice, &DeviceDataMgr::DeletePresentDevice);
    CordaneRegisterMessageCallback(client, kMsgSetUdidDevice, &DeviceDataMgr::SetUdidDevice);
    CordaneRegisterMessageCallback(client, kMsgDeleteUdidDevice, &DeviceDataMgr::DeleteUdidDevice);
    CordaneRegisterMessageCallback(client, kMsgInsertTrustDevice, &DeviceDataMgr::InsertTrustDevice);
    CordaneRegisterMessageCallback(client, kMsgDeleteTrustDevice, &DeviceDataMgr::DeleteTrustDevice);
    CordaneRegisterMessageCallback(client, kMsgQueryTrustDevice, &DeviceDataMgr::QueryTrustDevice);
}

void DeviceDataMgr::InitDataBase()
{
    // If the store does not open, the trust list is not initialised and the registry keys are not
    // deleted.
    if (!devicePersistence.InitServer()) {
        return;
    }
    trustDeviceListPersist.Init();
    // Both steps come after the store is open: the second reads every present device from it and
    // writes the reset records back.
    GetDeviceFromRegistry();
    UpdatePresentDeviceList();
}

void DeviceDataMgr::UnInit()
{
    DM_IPC_LOG(kLogProgress, "UnInit DeviceDataMgr.");
    // After a start whose load failed the store refuses this save, so the file it could not
    // read is never replaced by an empty database.
    devicePersistence.UnInitServer();
    trustDeviceListPersist.UnInit();
    UnRegisterIpc();
    DM_IPC_LOG(kLogProgress, "UnInit DeviceDataMgr finished.");
}

void DeviceDataMgr::UnRegisterIpc()
{
    void* client = ipcClient.load();
    if (client == nullptr) {
        DM_IPC_LOG(kLogProgress, "ipcClient is null.");
        return;
    }
    // Callbacks go first, then the client they belong to, and the pointer is cleared last so that
    // a later call returns early.
    UnRegisterMessageCallbackAllIPCMessageClient(client);
    DestoryIPCMessageClient(client);
    ipcClient.store(nullptr);
}

// Handlers pass the requester's module as toModuleId and its replyMsgId as msgId, and hand back
// its syncMsgId. True means only that the post call returned 0.
bool DeviceDataMgr::PostIpc(int toModuleId, int msgId, int replyMsgId, char* msgData, int msgLen, int syncMsgId)
{
    CordaneIPCMessageItem item;
    InitCordaneIPCMessageItem(&item);
    item.toModuleId = toModuleId;
    item.msgId = msgId;
    item.msgData = msgData;
    item.msgLen = msgLen;
    item.replyMsgId = replyMsgId;
    item.syncMsgId = syncMsgId;
    // Only a reply with a nonzero syncMsgId waits, and the wait blocks the calling thread.
    if (syncMsgId != 0) {
        Sleep(kSyncReplyDelayMs);
    }
    const int ret = CordanePostIPCMessageClient(ipcClient.load(), &item);
    DM_IPC_LOG(kLogProgress, "PostIpc syncMsgId:%d, msgId:%d, toModuleId:%d, ret:%d", syncMsgId, msgId, toModuleId,
               ret);
    if (ret != 0) {
        DM_IPC_LOG(kLogFailure, "ipc CordanePostIPCMessageClient ret: %d", ret);
        return false;
    }
    return true;
}

}  // namespace DM
