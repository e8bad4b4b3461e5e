// The whole public API of the IPC client library.
#pragma once

#include "tarn_ipc/CordaneIPCClient.h"
#include "tarn_ipc/CordaneIPCMessageItem.h"
#include "tarn_ipc/DataStream.h"
#include "tarn_ipc/IOChannel.h"
#include "tarn_ipc/IpcBufferBuild.h"
