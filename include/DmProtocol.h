// The device data manager's place on the message service: its module id, the ids of the
// requests it serves and of the notification it publishes, and the pipe through which every
// module reaches the service. The library, the tools, the tests and the benchmarks take them
// from here, so a peer and the service can never disagree on a number.
#pragma once

namespace DM {

// The module the library registers as.
constexpr int kDmModuleId = 0xd00000;

// Requests on the three device tables (set and delete are answered with a result).
constexpr int kMsgSetBoundDevice = 0xd00001;
constexpr int kMsgDeleteBoundDevice = 0xd00004;
constexpr int kMsgSetPresentDevice = 0xd00005;
constexpr int kMsgDeletePresentDevice = 0xd00008;
constexpr int kMsgSetUdidDevice = 0xd00009;
constexpr int kMsgDeleteUdidDevice = 0xd0000b;

// Requests on the trusted-device list (insert and delete are not answered).
constexpr int kMsgInsertTrustDevice = 0xd0000c;
constexpr int kMsgDeleteTrustDevice = 0xd0000d;
constexpr int kMsgQueryTrustDevice = 0xd0000e;

// Published after every change of a device table.
constexpr int kMsgDeviceInfoChange = 0x800018;

// The message service's pipe.
constexpr const char* kDmPipeName = "\\\\.\\Pipe\\QvDistributedMainService";

}  // namespace DM
