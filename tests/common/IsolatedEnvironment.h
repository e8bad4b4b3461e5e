// A private world for one test or benchmark: a scratch folder that the data folder
// (XDG_DATA_HOME), the registry root (QV_REGISTRY_ROOT), the IPC socket folder
// (TARN_IPC_RUNTIME_DIR) and the login records (WTS_UTMP_PATH) all point into, and every
// ...ForTesting hook of the platform pieces back at its default, on construction and again
// on destruction. Programs started afterwards inherit the environment.
//
// The data folder and the socket folder exist; the registry root does not until the registry
// makes it. The login records file is absent until a test writes it, so the interactive user
// is then this process's own user.
//
// Thread-safety: none; construct and destroy it on the thread that drives the test.
#pragma once

#include <filesystem>
#include <string>

#include "ScratchDir.h"

class IsolatedEnvironment {
public:
    IsolatedEnvironment();
    ~IsolatedEnvironment();
    IsolatedEnvironment(const IsolatedEnvironment&) = delete;
    IsolatedEnvironment& operator=(const IsolatedEnvironment&) = delete;

    // Back to the defaults: base-utilities hooks, registry write hook and hive size limit, the
    // Windows shims' clock, random source and code page, the session shim's process account.
    static void ResetTestHooks();

    const ScratchDir& Scratch() const { return scratch_; }
    std::filesystem::path operator/(const std::string& name) const { return scratch_ / name; }

    std::string DataHome() const { return (scratch_ / "data").string(); }
    std::string RegistryRoot() const { return (scratch_ / "reg").string(); }
    std::string RunDir() const { return (scratch_ / "run").string(); }
    std::string UtmpPath() const { return (scratch_ / "utmp").string(); }
    // The store's folder and files below the data folder.
    std::string StoreFolder() const { return DataHome() + "/Qorix/DeviceMgr"; }
    std::string DeviceDbFile() const { return StoreFolder() + "/DeviceManager.db"; }
    std::string TrustDbFile() const { return StoreFolder() + "/DeviceList.db"; }

private:
    ScratchDir scratch_;
};
