// Start-up end to end: a registry hive and a device store are seeded as an earlier session
// left them, then the real message service and dm-host start the library over them. Once the
// host says it is running, Init() has returned; the host is stopped as a terminal would stop it
// and the hive and the store are read back from their files.
//
// Each case runs in a process of its own (one CTest test per case) with its own scratch folder,
// so the environment set here reaches only the programs this case starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DmProtocol.h"
#include "DevicePersistence.h"
#include "IsolatedEnvironment.h"
#include "LogWait.h"
#include "qvfileutil/Registry.h"
#include "qvfileutil/RegistryWriter.h"

namespace {

constexpr const char* kHostRunning = "running; stop with Ctrl-C";
// Only a start that went wrong comes anywhere near this.
constexpr auto kPatience = std::chrono::seconds(120);

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits until the file holds the text; false after the patience ran out.
bool WaitForText(const std::string& path, const std::string& text)
{
    return LogHolds([&path] { return ReadFile(path); }, text, kPatience);
}

// Whether the child has ended; it is not reaped, so its wait status stays for Wait().
bool HasEnded(const ChildProcess& child)
{
    siginfo_t info {};
    return ::waitid(P_PID, static_cast<id_t>(child.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == child.Pid();
}

// One present device as stored before the start, and what the refresh must leave under its key.
struct StoredDevice {
    std::string keyId;
    std::string before;
    std::string afterReconnectDisabled;  // "DisableCordanePhoneReconnect" absent or not 0
    std::string afterReconnectAllowed;   // "DisableCordanePhoneReconnect" 0
};

const std::vector<StoredDevice>& StoredDevices()
{
    static const std::vector<StoredDevice> devices {
        {"phone-1", R"({"deviceId":"phone-1","isConnected":1,"isPaired":true,"isSupportCordane":true})",
         R"({"deviceId":"phone-1","isConnected":0,"isPaired":false,"isSupportCordane":true})",
         R"({"deviceId":"phone-1","isConnected":0,"isPaired":true,"isSupportCordane":true})"},
        // A Cordane device that never recorded a pairing gets one only when reconnection is off.
        {"watch-2", R"({"deviceId":"watch-2","isSupportCordane":true})",
         R"({"deviceId":"watch-2","isConnected":0,"isPaired":false,"isSupportCordane":true})",
         R"({"deviceId":"watch-2","isConnected":0,"isSupportCordane":true})"},
        {"pad-3", R"({"deviceId":"pad-3","isConnected":2,"isPaired":true,"isSupportCordane":false})",
         R"({"deviceId":"pad-3","isConnected":0,"isPaired":true,"isSupportCordane":false})",
         R"({"deviceId":"pad-3","isConnected":0,"isPaired":true,"isSupportCordane":false})"},
        // No "isSupportCordane": none is added; the name beyond ASCII stays as its UTF-8 bytes.
        {"tv-4",
         "{\"devName\":\"K\xC3\xBC"
         "che \xE4\xB8\xAD\",\"deviceId\":\"tv-4\",\"isConnected\":true,\"isPaired\":true}",
         "{\"devName\":\"K\xC3\xBC"
         "che \xE4\xB8\xAD\",\"deviceId\":\"tv-4\",\"isConnected\":0,\"isPaired\":true}",
         "{\"devName\":\"K\xC3\xBC"
         "che \xE4\xB8\xAD\",\"deviceId\":\"tv-4\",\"isConnected\":0,\"isPaired\":true}"},
        // Texts the refresh cannot rewrite stay exactly as they were.
        {"array-5", R"([{"deviceId":"array-5","isConnected":1}])", R"([{"deviceId":"array-5","isConnected":1}])",
         R"([{"deviceId":"array-5","isConnected":1}])"},
        {"number-id-6", R"({"deviceId":6,"isConnected":1,"isSupportCordane":true})",
         R"({"deviceId":6,"isConnected":1,"isSupportCordane":true})",
         R"({"deviceId":6,"isConnected":1,"isSupportCordane":true})"},
        {"no-id-7", R"({"isConnected":1,"isPaired":true,"isSupportCordane":true})",
         R"({"isConnected":1,"isPaired":true,"isSupportCordane":true})",
         R"({"isConnected":1,"isPaired":true,"isSupportCordane":true})"},
        {"broken-8", R"({"deviceId":"broken-8",)", R"({"deviceId":"broken-8",)", R"({"deviceId":"broken-8",)"},
    };
    return devices;
}

struct StartupCase {
    const char* name;
    int disableReconnect;  // -1: the value is absent
};

void PrintTo(const StartupCase& c, std::ostream* out)
{
    *out << c.name;
}

class StartupEndToEnd : public ::testing::TestWithParam<StartupCase> {
protected:
    void SetUp() override
    {
        // The isolated environment has no session list: the interactive user is this
        // process's own account, whose SID text the writer gives.
        // The host's running line is a progress line; no outside setting may hide it.
        ::setenv("VERLO_MIN_LEVEL", "0", 1);
    }

    static std::wstring Brisel()
    {
        return Zel::RegistryWriter::CurrentUserSid() + L"\\SOFTWARE\\Orvane\\Quorix\\Brisel";
    }
    static std::wstring PairPhone() { return Brisel() + L"\\PairPhone2"; }
    static std::wstring Casting(const std::wstring& name) { return Brisel() + L"\\Tenvo\\" + name; }

    static bool KeyExists(const std::wstring& key)
    {
        Zel::Registry registry;
        registry.SetRootKey(HKEY_USERS);
        return registry.KeyExists(key);
    }

    void SeedRegistry(int disableReconnect)
    {
        using W = Zel::RegistryWriter;
        const unsigned char macBytes[272] = {1, 2, 3};
        ASSERT_TRUE(W::SetText(HKEY_USERS, PairPhone(), L"Summary", L"phone-summary"));
        ASSERT_TRUE(W::SetText(HKEY_USERS, PairPhone(), L"DevName", L"Phone"));
        ASSERT_TRUE(W::SetNumber(HKEY_USERS, PairPhone(), L"IsPaired", 1));
        ASSERT_TRUE(W::SetBinary(HKEY_USERS, PairPhone(), L"MacAddr", macBytes, sizeof macBytes));

        ASSERT_TRUE(W::SetText(HKEY_USERS, Casting(L"cast-a"), L"Summary", L"cast-a"));
        ASSERT_TRUE(W::SetText(HKEY_USERS, Casting(L"cast-a"), L"DevName", L"Living room"));
        ASSERT_TRUE(W::SetNumber(HKEY_USERS, Casting(L"cast-a"), L"IsPaired", 1));
        ASSERT_TRUE(W::SetText(HKEY_USERS, Casting(L"no-summary"), L"DevName", L"Hall"));
        ASSERT_TRUE(W::SetNumber(HKEY_USERS, Casting(L"no-summary"), L"DevType", 3));
#ifdef DM_REGWRITE_BINARY
        // Written by the tool a person would use, its MAC value enciphered under the build's key.
        ChildProcess writer;
        ASSERT_TRUE(writer.Start(DM_REGWRITE_BINARY,
                                 {"--sid", "S-1-22-1-" + std::to_string(::geteuid()), "casting", "cast-b", "--text",
                                  "DevName=Bedroom", "--mac", "12:34:56:78:9A:BC", "--number", "ReverseChannel=1"},
                                 (scratch / "regwrite.log").string()));
        const int status = writer.Wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile((scratch / "regwrite.log").string());
#else
        ASSERT_TRUE(W::SetText(HKEY_USERS, Casting(L"cast-b"), L"Summary", L"cast-b"));
#endif
        ASSERT_TRUE(KeyExists(Casting(L"cast-b")));
        if (disableReconnect >= 0) {
            ASSERT_TRUE(W::SetNumber(HKEY_USERS, Brisel(), L"DisableCordanePhoneReconnect",
                                     static_cast<uint32_t>(disableReconnect)));
        }
    }

    static void SeedStore()
    {
        DM::DevicePersistence store;
        ASSERT_TRUE(store.InitServer());
        for (const auto& device : StoredDevices()) {
            ASSERT_EQ(store.SetPresentDevice(device.keyId, device.before), 0) << device.keyId;
        }
    }

    // Starts the message service and the host; true once the host has left Init().
    bool StartSystem()
    {
        if (!service.Start(MSGSERVICE_BINARY, {"--ready-fd", "1"}, ServiceLog()) || !service.WaitReady()) {
            return false;
        }
        if (!host.Start(DM_HOST_BINARY, {}, HostLog())) {
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (ReadFile(HostLog()).find(kHostRunning) != std::string::npos) {
                return true;
            }
            if (HasEnded(host)) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::string ServiceLog() const
    {
        return (scratch / "msgservice.log").string();
    }
    std::string HostLog() const
    {
        return (scratch / "host.log").string();
    }

    IsolatedEnvironment scratch;
    // The host goes before the service it is connected to.
    ChildProcess service;
    ChildProcess host;
};

TEST_P(StartupEndToEnd, ClearsTheDeviceKeysAndResetsEveryPresentDevice)
{
    const StartupCase& c = GetParam();
    SeedRegistry(c.disableReconnect);
    SeedStore();
    if (HasFatalFailure()) {
        return;
    }

    ASSERT_TRUE(StartSystem()) << "host log:\n" << ReadFile(HostLog()) << "\nservice log:\n" << ReadFile(ServiceLog());
    ASSERT_TRUE(host.Signal(SIGTERM));
    const int status = host.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n"
                                                               << ReadFile(HostLog());
    // The library reached the message service as its own module.
    EXPECT_TRUE(WaitForText(ServiceLog(), "Module " + std::to_string(DM::kDmModuleId) + " connected."))
        << ReadFile(ServiceLog());

    EXPECT_FALSE(KeyExists(PairPhone()));
    EXPECT_FALSE(KeyExists(Casting(L"cast-a")));
    EXPECT_FALSE(KeyExists(Casting(L"cast-b")));
    EXPECT_TRUE(KeyExists(Casting(L"no-summary")));
    std::wstring name;
    EXPECT_TRUE(Zel::Registry::GetValue(HKEY_USERS, Casting(L"no-summary"), L"DevName", name));
    EXPECT_EQ(name, L"Hall");
    int disable = -1;
    EXPECT_EQ(Zel::Registry::GetValue(HKEY_USERS, Brisel(), L"DisableCordanePhoneReconnect", disable),
              c.disableReconnect >= 0);

    std::map<std::string, std::string> expected;
    for (const auto& device : StoredDevices()) {
        expected[device.keyId] = c.disableReconnect == 0 ? device.afterReconnectAllowed : device.afterReconnectDisabled;
    }
    DM::DevicePersistence reader;
    ASSERT_TRUE(reader.InitClient());
    std::map<std::string, std::string> stored;
    for (const auto& device : StoredDevices()) {
        std::string text;
        EXPECT_EQ(reader.GetPresentDevice(device.keyId, text), 0) << device.keyId;
        stored[device.keyId] = text;
    }
    EXPECT_EQ(stored, expected);
    // One row per key: every rewrite replaced the row it came from.
    std::vector<std::string> all;
    ASSERT_EQ(reader.GetPresentDeviceList(all), 0);
    EXPECT_EQ(all.size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Reconnect, StartupEndToEnd,
                         ::testing::Values(StartupCase {"value_absent", -1}, StartupCase {"value_zero", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
