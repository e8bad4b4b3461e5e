// A fixture with a message service process of the test's own, started with the test's options,
// and a client of the tester's that posts to itself through it: that round trip shows whether the
// service still serves its modules while raw peers press on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IpcTestSupport.h"

namespace ipctest {

class ServiceProcessTest : public ::testing::Test {
protected:
    ServiceProcessTest(int32_t testerId, int32_t toSelf) : testerId_(testerId), toSelf_(toSelf) {}

    // Starts the service with these options and the tester's client.
    void StartWith(const std::vector<std::string>& args, const std::function<void()>& inChild = {})
    {
        ::setenv("VERLO_MIN_LEVEL", "0", 1);  // the service's progress lines too
        ASSERT_TRUE(world_.StartService(service_, args, inChild)) << world_.ServiceLog();
        Inbox::Get().Reset();
        client_ = CreateIPCMessageClient(testerId_, 0, 0, kPipeName);
        ASSERT_NE(client_, nullptr);
        ASSERT_EQ(CordaneRegisterMessageCallback(client_, toSelf_, Collect), 0);
    }

    void TearDown() override
    {
        if (client_ != nullptr) {
            DestoryIPCMessageClient(client_);
        }
    }

    // A round trip through the service to ourselves.
    bool Served(const std::string& text)
    {
        const size_t before = Inbox::Get().Of(toSelf_).size();
        return PostTo(client_, testerId_, toSelf_, text) == kTarnIpcOk && Inbox::Get().WaitFor(toSelf_, before + 1) &&
               Inbox::Get().Of(toSelf_).back().payload == text;
    }

    bool ServiceLogHolds(const std::string& line)
    {
        return Eventually([&] { return world_.ServiceLog().find(line) != std::string::npos; });
    }

    IpcWorld world_;
    ChildProcess service_;
    void* client_ = nullptr;

private:
    const int32_t testerId_;
    const int32_t toSelf_;
};

}  // namespace ipctest
