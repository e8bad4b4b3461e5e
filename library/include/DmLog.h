// The log vocabulary of every layer: the levels, and one helper per domain that fixes the
// type, the domain number and the tag. A format is always a literal; outside data goes in as
// arguments.
//
//   DM_DATA_LOG  the device store and the trusted-device list   domain 0xd009001, "[DMData]"
//   DM_IPC_LOG   the service and its messages                   domain 0xd009002, "DM_IPC"
//   DM_REG_LOG   the registry import (texts UTF-8)              domain 0xd009002, "DM_REG"
#pragma once

#include "verlo/VerloPrint.h"

namespace DM {

constexpr int kLogType = 3;

constexpr int kLogDetail = 3;
constexpr int kLogProgress = 5;
constexpr int kLogFailure = 6;

constexpr unsigned int kDataLogDomain = 0xd009001;
constexpr unsigned int kServiceLogDomain = 0xd009002;

}  // namespace DM

#define DM_DATA_LOG(level, ...) VerloPrint(DM::kLogType, (level), DM::kDataLogDomain, "[DMData]", __VA_ARGS__)
#define DM_IPC_LOG(level, ...) VerloPrint(DM::kLogType, (level), DM::kServiceLogDomain, "DM_IPC", __VA_ARGS__)
#define DM_REG_LOG(level, ...) VerloPrint(DM::kLogType, (level), DM::kServiceLogDomain, "DM_REG", __VA_ARGS__)
