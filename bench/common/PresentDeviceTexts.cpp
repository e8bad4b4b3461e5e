/*
 * Builds a key id and two JSON texts for each device out of a single record. Both texts are dumps
 * of the same JSON value, taken before and after its fields are changed, so they differ only in
 * isConnected and, for devices that support Cordane, isPaired.
 */
#include "PresentDeviceTexts.h"

#include <nlohmann/json.hpp>

#include "DeviceInfoJson.h"
#include "PairedDeviceInfo.h"

std::vector<PresentDeviceText> MakePresentDeviceTexts(int count)
{
    std::vector<PresentDeviceText> texts;
    for (int i = 0; i < count; ++i) {
        PairedDeviceInfo info;
        info.deviceId = "present-device-" + std::to_string(i);
        info.summary = info.deviceId;
        info.devName = "Device " + std::to_string(i);
        info.userName = "user";
        info.nickName = "Nick " + std::to_string(i);
        info.macAddr = "12:34:56:78:9A:BC";
        info.macAddrInt = 0x123456789abcLL;
        info.modelName = "Model X";
        // Adding i to a twelve-digit base keeps the last UUID group at twelve characters: device 7
        // ends in 100000000007.
        info.peerUuid = "6f1c2a4e-0000-4000-8000-" + std::to_string(100000000000LL + i);
        info.isPaired = true;
        info.isConnected = 1;
        info.isSupportCordane = i % 3 == 0;
        info.pairedTime = L"2026-12-25 10:00:00";

        nlohmann::json value;
        PairedDeviceInfoToJson(info, value);
        PresentDeviceText text;
        text.keyId = info.deviceId;
        text.stored = value.dump();
        if (info.isSupportCordane) {
            value["isPaired"] = false;
        }
        value["isConnected"] = 0;
        text.refreshed = value.dump();
        texts.push_back(std::move(text));
    }
    return texts;
}
