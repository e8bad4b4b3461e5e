// A SQLite VFS that wraps the platform's, for faults that file modes cannot make (root ignores
// them) and moments that timing cannot catch:
// - a read-only folder: files below it that do not exist yet cannot be created, none deleted;
// - a gate on one file: its openings wait while the gate is closed, so a test can hold a save
//   open at a chosen moment, and openings of it are counted;
// - failing openings of one file.
// Installed as the default VFS for the lifetime of the object.
#pragma once

#include <condition_variable>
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
        Release();
        sqlite3_vfs_unregister(&vfs_);
        Instance() = nullptr;
    }
    FaultVfs(const FaultVfs&) = delete;
    FaultVfs& operator=(const FaultVfs&) = delete;

    void SetReadOnlyFolder(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        readOnlyFolder_ = folder;
    }
    void Clear() { SetReadOnlyFolder(""); }

    // Openings of exactly this path are counted from now on, and wait while the gate is closed.
    void WatchFile(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watched_ = path;
        opens_ = 0;
    }
    void CloseGate()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gateClosed_ = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gateClosed_ = false;
        changed_.notify_all();
    }
    // Openings of the watched file fail (after the gate) while this is set.
    void FailOpens(bool fail)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failOpens_ = fail;
    }
    // Waits until `count` openings wait at the closed gate.
    void WaitForHeld(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return held_ >= count; });
    }
    int Opens()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return opens_;
    }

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

    // Passes the gate of a watched file; false when the opening is to fail.
    bool PassGate(const char* name)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (name == nullptr || watched_.empty() || watched_ != name) {
            return true;
        }
        ++opens_;
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !gateClosed_; });
        --held_;
        return !failOpens_;
    }

    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        FaultVfs* self = Instance();
        struct stat info {};
        if ((self->Blocked(name) && ::stat(name, &info) != 0) || !self->PassGate(name)) {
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
    std::condition_variable changed_;
    std::string readOnlyFolder_;
    std::string watched_;
    bool gateClosed_ = false;
    bool failOpens_ = false;
    int held_ = 0;
    int opens_ = 0;
};
