// A SQLite VFS that wraps the platform's and refuses to create files below one folder, as a
// read-only folder would (also for root, whom file modes do not stop). Installed as the
// default VFS for the lifetime of the object.
#pragma once

#include <cstring>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>

class FaultVfs {
public:
    FaultVfs()
    {
        base_ = sqlite3_vfs_find(nullptr);
        vfs_ = *base_;
        vfs_.zName = "dm-fault";
        vfs_.pNext = nullptr;
        vfs_.xOpen = &FaultVfs::Open;
        vfs_.xDelete = &FaultVfs::Delete;
        Instance() = this;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~FaultVfs()
    {
        sqlite3_vfs_unregister(&vfs_);
        Instance() = nullptr;
    }
    FaultVfs(const FaultVfs&) = delete;
    FaultVfs& operator=(const FaultVfs&) = delete;

    // Files below folder that do not exist yet cannot be created, none can be deleted.
    void SetReadOnlyFolder(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        readOnlyFolder_ = folder;
    }
    void Clear() { SetReadOnlyFolder(""); }

private:
    static FaultVfs*& Instance()
    {
        static FaultVfs* instance = nullptr;
        return instance;
    }

    bool Blocked(const char* name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return name != nullptr && !readOnlyFolder_.empty() &&
               std::strncmp(name, readOnlyFolder_.c_str(), readOnlyFolder_.size()) == 0;
    }

    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        FaultVfs* self = Instance();
        struct stat info {};
        if (self->Blocked(name) && ::stat(name, &info) != 0) {
            file->pMethods = nullptr;
            return SQLITE_CANTOPEN;
        }
        return self->base_->xOpen(self->base_, name, file, flags, outFlags);
    }

    static int Delete(sqlite3_vfs*, const char* name, int syncDir)
    {
        FaultVfs* self = Instance();
        if (self->Blocked(name)) {
            return SQLITE_IOERR_DELETE;
        }
        return self->base_->xDelete(self->base_, name, syncDir);
    }

    sqlite3_vfs* base_ = nullptr;
    sqlite3_vfs vfs_ {};
    std::mutex mutex_;
    std::string readOnlyFolder_;
};
