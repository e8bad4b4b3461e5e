// Every message class of the service in one include, for the handlers and the tools.
//
// Thread-safety: see each header; no message object is shared between threads.
#pragma once

#include "DatabaseTableType.h"
#include "DeviceInfoChangeNotify.h"
#include "DeviceTableMessages.h"
#include "IpcRequest.h"
#include "MessageParcel.h"
#include "TrustDeviceMessages.h"
