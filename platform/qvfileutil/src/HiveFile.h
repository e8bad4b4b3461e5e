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
// folder can be formed, or the file is not a regular file, is too large, cannot be read or is
// damaged (the last logged once per load at level 6).
bool Load(Key& root);

// Loads the hive under the writers' lock, lets change edit it, and when change answers true
// writes the result atomically. False when the hive cannot be loaded, change refuses, the
// result would be larger than a read accepts, or the write fails; the hive is then as it was.
bool Update(const std::function<bool(Key&)>& change);

void SetWriteHookForTesting(RegistryWriteHook hook);

// Lowers the largest hive size that is read and written (0 restores the built-in 1 GiB).
void SetSizeLimit(size_t bytes);

}  // namespace Zel::hive
