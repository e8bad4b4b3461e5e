// Log lines of the registry import: type 3, domain 0xd009002, tag "DM_REG". Every text
// argument is UTF-8 (wide texts go through WideToUtf8 first).
#pragma once

#include "verlo/VerloPrint.h"

#define DM_REG_LOG(level, ...) VerloPrint(3, (level), 0xd009002, "DM_REG", __VA_ARGS__)

namespace DM {
constexpr int kRegLogDetail = 3;
constexpr int kRegLogProgress = 5;
constexpr int kRegLogFailure = 6;
}  // namespace DM
