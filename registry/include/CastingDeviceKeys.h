// The casting devices' registry keys in the interactive user's hive: one sub-key per device
// below the casting-device key, read into paired-device records and deleted at start-up.
//
// The name of a sub-key to read or delete comes from registry texts (the key listing, or a
// device's "Summary"). Such a text only ever names a key directly below the casting-device
// key: a name that is empty, holds a backslash or a NUL, or is longer than 255 UTF-16 units is
// refused with a log line and reaches no key. Every other character, "/" and "." included, is
// an ordinary character of the name.
//
// Every call builds its key paths afresh from the interactive user's SID text and makes its
// own registry objects; no state outlives a call. Runs on the start-up thread; holds no lock
// and may run on any thread for distinct records.
#pragma once

#include <string>
#include <vector>

#include "PairedDeviceInfo.h"

namespace DM {

// Appends one record per casting-device sub-key that can be read, in the listing's order;
// devices is not cleared first. Always true (no casting-device key: nothing appended).
bool GetTenvoDevice(std::vector<PairedDeviceInfo>& devices);

// Reads the sub-key named by the UTF-8 text keyName into info. False, info untouched, when
// that sub-key does not exist or keyName is not one sub-key name.
bool ReadTenvoDevice(const std::string& keyName, PairedDeviceInfo& info);

// The numbers and flags of the sub-key at keyPath (the device key's full path): device and
// share type, reverse channel, 5 GHz Wi-Fi, paired, and the user's authorisation state.
void ReadTenvoDeviceFlags(const std::wstring& keyPath, PairedDeviceInfo& info);

// Deletes the sub-key named by the UTF-8 text keyName when it exists. Always true; a name that
// is not one sub-key name is refused and deletes nothing.
bool DeleteTenvoDevice(const std::string& keyName);

// True when name can stand as exactly one sub-key name below the casting-device key.
bool IsCastingDeviceKeyName(const std::wstring& name);

}  // namespace DM
