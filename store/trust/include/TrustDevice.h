// One entry of the trusted-device list: a device of a group, with extra information that the
// list stores and returns unchanged. A plain value; copy it freely, share it read-only.
#pragma once

#include <string>

struct TrustDevice {
    std::string groupId;   // UTF-8; with deviceId names the entry
    std::string deviceId;  // UTF-8; with groupId names the entry
    std::string extInfo;   // UTF-8; never interpreted
};
