// The device data manager: the library's entry object. The host takes the one instance with
// GetInstance(), calls Init() to connect to the message service as module 0xd00000 and open the
// device stores, and UnInit() at shutdown (the instance runs UnInit() once more at unload).
//
// Every request arrives as a call of one of the static handlers below, made by the IPC
// library on its own threads, possibly several at once and from the moment the handlers are
// registered (before Init() has opened the stores). The get handlers are exported for the host
// and registered nowhere. A reply carries the store's result as DevicePersistence.h gives it
// (0: the change is in the file; -4992: it is not, yet; -4994, -4995: nothing was changed;
// -4991, -4993 for gets), or -9992 when the request could not be read.
//
// Init()'s start-up refresh resets the connection state of every stored present device, but
// only of those whose records are still as it read them: a set answered during the refresh is
// newer and stays as it is.
//
// Thread-safety: the handlers may run concurrently with each other and with Init()/UnInit();
// the only shared state is the three statics, each guarded on its own (the stores by their
// locks, the client handle by being atomic). Init() and UnInit() themselves are not meant to
// run at the same time as each other.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "DevicePersistence.h"
#include "DmExport.h"

struct CordaneIPCMessageItem;
struct TrustDevice;

namespace DM {

class TrustDeviceListPersist;
enum DatabaseTableType : int;

class DM_EXPORT DeviceDataMgr {
public:
    static DeviceDataMgr& GetInstance();
    DeviceDataMgr& operator=(const DeviceDataMgr& other);

    void Init();
    void UnInit();
    void InitDataBase();

    static void SetBoundDevice(CordaneIPCMessageItem* item);
    static void DeleteBoundDevice(CordaneIPCMessageItem* item);
    static void SetPresentDevice(CordaneIPCMessageItem* item);
    static void DeletePresentDevice(CordaneIPCMessageItem* item);
    static void SetUdidDevice(CordaneIPCMessageItem* item);
    static void DeleteUdidDevice(CordaneIPCMessageItem* item);
    static void GetBoundDevice(CordaneIPCMessageItem* item);
    static void GetBoundDeviceList(CordaneIPCMessageItem* item);
    static void GetPresentDevice(CordaneIPCMessageItem* item);
    static void GetPresentDeviceList(CordaneIPCMessageItem* item);
    static void GetUdidDevice(CordaneIPCMessageItem* item);

    static void InsertTrustDevice(CordaneIPCMessageItem* item);
    static void DeleteTrustDevice(CordaneIPCMessageItem* item);
    static void QueryTrustDevice(CordaneIPCMessageItem* item);

private:
    DeviceDataMgr();
    ~DeviceDataMgr();

    void RegisterIpc();
    void UnRegisterIpc();
    static bool PostIpc(int toModuleId, int msgId, int replyMsgId, char* msgData, int msgLen, int syncMsgId);

    static bool ParseSetDevice(const CordaneIPCMessageItem* item, std::string& keyId, std::string& deviceInfo);
    static bool ParseDeleteDevice(const CordaneIPCMessageItem* item, std::string& keyId);
    static bool ParseGetDevice(const CordaneIPCMessageItem* item, std::string& keyId);
    static void PostSetDeviceResult(const CordaneIPCMessageItem* item, int result);
    static void PostDeleteDeviceResult(const CordaneIPCMessageItem* item, int result);
    static void PostGetDeviceResult(const CordaneIPCMessageItem* item, std::vector<std::string> deviceInfoList,
                                    int result);
    static void NotifyClientDeviceInfoChange(DatabaseTableType tableType);

    // The steps the handlers of the three tables share; they differ in the store operation.
    using SetOperation = int (DevicePersistence::*)(const std::string&, const std::string&);
    using DeleteOperation = int (DevicePersistence::*)(const std::string&);
    using GetOperation = int (DevicePersistence::*)(const std::string&, std::string&);
    using ListOperation = int (DevicePersistence::*)(std::vector<std::string>&);
    static void ServeSet(CordaneIPCMessageItem* item, SetOperation operation, DatabaseTableType tableType);
    static void ServeDelete(CordaneIPCMessageItem* item, DeleteOperation operation, DatabaseTableType tableType);
    static void ServeGet(CordaneIPCMessageItem* item, GetOperation operation);
    static void ServeGetList(CordaneIPCMessageItem* item, ListOperation operation);

    static bool ParseTrustDevice(const CordaneIPCMessageItem* item, TrustDevice& trustDevice);

    static void GetDeviceFromRegistry();
    static void GetBoundDeviceFromRegistry();
    static void GetPresentDeviceFromRegistry();
    static void UpdatePresentDeviceList();

    static DevicePersistence devicePersistence;
    static TrustDeviceListPersist trustDeviceListPersist;
    // Written by RegisterIpc/UnRegisterIpc on the host's thread while handlers read it.
    static std::atomic<void*> ipcClient;
};

}  // namespace DM
