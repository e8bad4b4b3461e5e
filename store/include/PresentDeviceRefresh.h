// What the start-up refresh needs of the device store beyond the exported members: the present
// devices read with the rows they stand in, and a reset written only over the records it read.
//
// The refresh reads the list once and writes each device back afterwards, while peers' sets
// are served; a record set since the read is newer than the refresh's copy and must stay.
//
// Thread-safety: as the store's members; each call is one step under the store's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DM {

class DevicePersistence;

class PresentDeviceRefresh {
public:
    // One row of "present_device" as read.
    struct Record {
        std::int64_t rowId = 0;
        std::string keyId;
        std::string deviceInfo;
    };
    // The newest row of one key id: none, or its row and text.
    struct Newest {
        bool any = false;
        std::int64_t rowId = 0;
        std::string deviceInfo;
        bool operator==(const Newest& other) const
        {
            return any == other.any && (!any || (rowId == other.rowId && deviceInfo == other.deviceInfo));
        }
        bool operator!=(const Newest& other) const { return !(*this == other); }
    };
    enum class Reset { Written, Left };

    // Every row of "present_device" in the table's order, with the lines and the result of
    // GetPresentDeviceList (0, or -4993 with nothing appended).
    static int ReadPresentDevices(DevicePersistence& store, std::vector<Record>& records);

    // SetPresentDevice(keyId, deviceInfo), made only if the newest record of keyId is still
    // `expected`; checked and written in one step of the store. Written: `status` is the set's
    // result and `written` the record it left (also when its save failed: it stays in memory).
    // Left: nothing changed, nothing saved, nothing logged.
    static Reset ResetIfUnchanged(DevicePersistence& store, const std::string& keyId, const Newest& expected,
                                  const std::string& deviceInfo, int& status, Newest& written);
};

}  // namespace DM
