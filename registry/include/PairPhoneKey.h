// The paired phone's registry key in the interactive user's hive: reading its values into a
// paired-device record, and deleting the key.
//
// Every call builds its key path afresh from the interactive user's SID text and makes its own
// registry objects; no state outlives a call. Runs on the start-up thread; holds no lock and
// may run on any thread for distinct records.
#pragma once

#include "PairedDeviceInfo.h"

namespace DM {

// Reads the paired-phone key's values into info. False, info untouched, when the key does not
// exist; otherwise true, whatever values are missing (each missing value leaves its preset).
bool GetPairDeviceParam(PairedDeviceInfo& info);

// Deletes the paired-phone key when it exists. Always true; a failed deletion leaves the key
// for the next start-up.
bool DeletePairPhoneKey();

}  // namespace DM
