// A started service over the recording IPC stand-in, with its own data folder, registry and
// (absent) session list, plus helpers that build request items and read what was sent.
#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "DmProtocol.h"
#include "DeviceDataMgr.h"
#include "FakeIpc.h"
#include "IpcMessages.h"
#include "IsolatedEnvironment.h"

class ServiceFixture : public ::testing::Test {
protected:
    static constexpr int kPeer = 0xa00007;
    static constexpr int kReplyId = 0xa0f00f;

    void SetUp() override { FakeIpc::Reset(); }

    static DM::DeviceDataMgr& Service() { return DM::DeviceDataMgr::GetInstance(); }

    std::string DbFile() const { return scratch.DeviceDbFile(); }

    // An item as the IPC library hands it to a handler; the payload lives in the fixture.
    CordaneIPCMessageItem Item(int msgId, const std::string& payload, int syncMsgId = 0)
    {
        payloads.push_back(std::make_unique<std::string>(payload));
        CordaneIPCMessageItem item {};
        item.toModuleId = DM::kDmModuleId;
        item.fromModuleId = kPeer;
        item.msgId = msgId;
        item.replyMsgId = kReplyId;
        item.syncMsgId = syncMsgId;
        item.msgLen = static_cast<int32_t>(payloads.back()->size());
        item.msgData = payloads.back()->empty() ? nullptr : payloads.back()->data();
        return item;
    }

    template <typename Request>
    static std::string Bytes(Request& request)
    {
        auto parcel = std::make_shared<DM::MessageParcel>(DM::MessageParcel::kMaxMsgLen);
        request.Serialize(parcel);
        return std::string(parcel->GetData(), static_cast<size_t>(parcel->GetDataSize()));
    }

    static std::string SetRequest(const std::string& keyId, const std::string& deviceInfo)
    {
        DM::DeviceSetRequest request;
        request.SetKeyId(keyId);
        request.SetDeviceInfo(deviceInfo);
        return Bytes(request);
    }

    static std::string KeyRequest(const std::string& keyId)
    {
        DM::DeviceDeleteRequest request;  // the get request is the same type
        request.SetKeyId(keyId);
        return Bytes(request);
    }

    static std::string TrustRequest(const std::string& deviceId, const std::string& groupId, const std::string& extInfo)
    {
        DM::TrustDeviceRequest request;
        request.SetDeviceId(deviceId);
        request.SetGroupId(groupId);
        request.SetExtInfo(extInfo);
        return Bytes(request);
    }

    template <typename Message>
    static Message Read(const FakeIpc::Sent& sent)
    {
        std::string bytes = sent.payload;
        Message message;
        message.Deserialize(
            std::make_shared<DM::MessageParcel>(static_cast<int32_t>(bytes.size()), bytes.data(), false));
        return message;
    }

    IsolatedEnvironment scratch;
    std::vector<std::unique_ptr<std::string>> payloads;
};
