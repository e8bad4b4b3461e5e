// The hive on disk: where its folder is, reading a snapshot, and changing it atomically.
//
// Readers take no lock: a write only ever renames a complete file over the hive, so a read
// sees the old or the new file whole. Writers serialise on an exclusive flock of the lock file,
// which separates threads too, since every call opens its own descriptor.
//
// Thread-safety: all functions may run on any thread and in any number of processes.
#pragma once

#include <functional>
#include <string>

#include "Hive.h"
#include "qvfileutil/RegistryWriter.h"

namespace Zel::hive {

std::string RootFolder();
std::string HivePath();

// The current hive into root (an empty root when there is no hive file yet). False when no
// folder can be formed or the file cannot be read or is damaged.
bool Load(Key& root);

// Loads the hive under the writers' lock, lets change edit it, and when change answers true
// writes the result atomically. False when the hive cannot be loaded, change refuses, or the
// write fails; the hive is then as it was.
bool Update(const std::function<bool(Key&)>& change);

void SetWriteHook(RegistryWriteHook hook);

}  // namespace Zel::hive
