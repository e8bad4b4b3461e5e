// DM::DatabaseTableType: which device table a change notification is about.
//
// The values travel on the wire as int32 (DeviceInfoChangeNotify), so they are fixed.
// Thread-safety: a plain enumeration.
#pragma once

namespace DM {

enum DatabaseTableType : int {
    BOUND_DEVICE_TABLE = 0,    // "bound_device"
    PRESENT_DEVICE_TABLE = 1,  // "present_device"
    UDID_DEVICE_TABLE = 2,     // "udid_device"
};

}  // namespace DM
