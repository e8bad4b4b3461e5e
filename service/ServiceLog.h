// Log lines of the service.
#pragma once

#include "verlo/VerloPrint.h"

#define DM_IPC_LOG(level, ...) VerloPrint(3, (level), 0xd009002, "DM_IPC", __VA_ARGS__)
