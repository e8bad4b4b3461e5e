// Hands arbitrary payloads to every request handler of the service, through a received item
// as the IPC library delivers it. The first byte picks the handler, the rest is the payload.
// Replies and notifications go to a recording IPC stand-in; the stores are real, in a
// temporary folder.
#include <cstdint>
#include <vector>

#include "DeviceDataMgr.h"
#include "DmProtocol.h"
#include "tarn_ipc/CordaneIPCMessageItem.h"
#include "FakeIpc.h"
#include "IsolatedEnvironment.h"
#include "verlo/VerloPrint.h"

namespace {

using Handler = void (*)(CordaneIPCMessageItem*);

const Handler kHandlers[] = {
    &DM::DeviceDataMgr::SetBoundDevice,    &DM::DeviceDataMgr::DeleteBoundDevice,
    &DM::DeviceDataMgr::SetPresentDevice,  &DM::DeviceDataMgr::DeletePresentDevice,
    &DM::DeviceDataMgr::SetUdidDevice,     &DM::DeviceDataMgr::DeleteUdidDevice,
    &DM::DeviceDataMgr::GetBoundDevice,    &DM::DeviceDataMgr::GetBoundDeviceList,
    &DM::DeviceDataMgr::GetPresentDevice,  &DM::DeviceDataMgr::GetPresentDeviceList,
    &DM::DeviceDataMgr::GetUdidDevice,     &DM::DeviceDataMgr::InsertTrustDevice,
    &DM::DeviceDataMgr::DeleteTrustDevice, &DM::DeviceDataMgr::QueryTrustDevice,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Made before the service's instance, so it outlives it and its folder goes at exit.
    static IsolatedEnvironment environment;
    Verlo::SetSink([](const Verlo::LogLine&) {});
    DM::DeviceDataMgr::GetInstance().Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const Handler handler = kHandlers[data[0] % (sizeof kHandlers / sizeof kHandlers[0])];
    // The payload in a block of its own exact size, so any read past it is caught.
    std::vector<char> payload(data + 1, data + size);
    CordaneIPCMessageItem item {};
    item.toModuleId = DM::kDmModuleId;
    item.fromModuleId = 0xa00001;
    item.msgId = 0;
    item.replyMsgId = 0xa0f001;
    item.msgLen = static_cast<int32_t>(payload.size());
    item.msgData = payload.empty() ? nullptr : payload.data();
    handler(&item);
    FakeIpc::Reset();
    return 0;
}
