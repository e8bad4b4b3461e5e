// Log lines of the device store.
#pragma once

#include "verlo/VerloPrint.h"

#define DM_DATA_LOG(level, ...) VerloPrint(3, (level), 0xd009001, "[DMData]", __VA_ARGS__)

namespace DM {
constexpr int kLogDetail = 3;
constexpr int kLogProgress = 5;
constexpr int kLogFailure = 6;
}  // namespace DM
