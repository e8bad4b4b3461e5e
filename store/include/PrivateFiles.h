// Owner-only files and folders of the device store and the trusted-device list: the records,
// MAC values among them, are no other local user's business, whatever the umask.
#pragma once

#include <string>

namespace DM {

// Creates an empty file at path, readable and writable by its owner alone, unless something
// is there already; no link is followed. False only when it could not be created for another
// reason than that.
bool CreatePrivateFile(const std::string& path);

// Takes group and other access away from an existing folder of this user. Folders of others,
// and anything that is not a real folder, are left as they are.
void MakeFolderPrivate(const std::string& folder);

// Takes group and other access away from a database file of this user and from its journals,
// where they exist and are regular files; nothing else about their mode changes. No link is
// followed, and files of others are left as they are.
void MakeDatabaseFilesPrivate(const std::string& databasePath);

// Takes group and other access away from the open file behind fd when it is a regular file of
// this user; nothing else about its mode changes.
void MakeOpenFilePrivate(int fd);

// True when nothing at all is at path: no file, no folder, no link (not even a dangling one).
bool NothingAt(const std::string& path);

}  // namespace DM
