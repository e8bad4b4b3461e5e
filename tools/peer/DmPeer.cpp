// dm-peer: talks to the device data manager as another module would.
//
//   dm-peer [options] set bound|present|udid KEY JSON
//   dm-peer [options] delete bound|present|udid KEY
//   dm-peer [options] trust-insert|trust-delete DEVICE_ID GROUP_ID [EXT_INFO]
//   dm-peer [options] trust-query DEVICE_ID GROUP_ID [EXT_INFO]
//   dm-peer [options] raw MSG_ID HEX_PAYLOAD      post raw payload bytes (for malformed requests)
//   dm-peer [options] listen                      print change notifications until --timeout
//   dm-peer read bound|present|udid [KEY]         read the tables as a client process does
//
// Options: --module ID (this peer's module id, default 0xa00001), --timeout MS (wait for the
// reply, default 3000), --sync ID (syncMsgId of the request, default 0), --linger MS (after
// the reply, how long to wait for change notifications, default 200).
//
// Output, one line each: "notify tableType=N" for every change notification, then for the
// reply "reply msgId=0x... replyMsgId=N syncMsgId=N from=0x... result=N" (set, delete, raw) or
// "... extInfo=TEXT" (trust-query); "record TEXT" and "result=N" for read.
// Log lines of the library (a client read) go to stderr, failures only unless VERLO_MIN_LEVEL
// is set. Exit status: 0 when the reply came (trust-insert and trust-delete have none: 0 once posted),
// 1 when it did not or the service could not be reached, 2 for a wrong command line.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DevicePersistence.h"
#include "DmProtocol.h"
#include "DmStatus.h"
#include "IpcMessages.h"
#include "tarn_ipc/TarnIpc.h"
#include "verlo/VerloPrint.h"

namespace {

constexpr int kReplyMsgId = 0xa0f001;

enum class ReplyKind { Result, ExtInfo, None };

std::mutex outputMutex;
std::condition_variable replyArrived;
bool gotReply = false;
ReplyKind expectedReply = ReplyKind::Result;

std::shared_ptr<DM::MessageParcel> ReadParcel(CordaneIPCMessageItem* item)
{
    return std::make_shared<DM::MessageParcel>(item->msgLen, item->msgData, false);
}

void OnNotify(CordaneIPCMessageItem* item)
{
    DM::DeviceInfoChangeNotify notify;
    notify.Deserialize(ReadParcel(item));
    std::lock_guard<std::mutex> lock(outputMutex);
    std::printf("notify tableType=%d\n", static_cast<int>(notify.GetTableType()));
    std::fflush(stdout);
}

void OnReply(CordaneIPCMessageItem* item)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    std::printf("reply msgId=0x%x replyMsgId=%d syncMsgId=%d from=0x%x ", static_cast<unsigned>(item->msgId),
                item->replyMsgId, item->syncMsgId, static_cast<unsigned>(item->fromModuleId));
    if (expectedReply == ReplyKind::ExtInfo) {
        DM::TrustDeviceResponse response;
        response.Deserialize(ReadParcel(item));
        std::printf("extInfo=%s\n", response.GetExtInfo().c_str());
    } else {
        DM::DeviceSetResponse response;  // set and delete responses carry the same one field
        response.Deserialize(ReadParcel(item));
        std::printf("result=%d\n", response.GetResult());
    }
    std::fflush(stdout);
    gotReply = true;
    replyArrived.notify_all();
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: dm-peer [--module ID] [--timeout MS] [--sync ID] [--linger MS] COMMAND ...\n"
                 "  set bound|present|udid KEY JSON\n"
                 "  delete bound|present|udid KEY\n"
                 "  trust-insert|trust-delete|trust-query DEVICE_ID GROUP_ID [EXT_INFO]\n"
                 "  raw MSG_ID HEX_PAYLOAD\n"
                 "  listen\n"
                 "  read bound|present|udid [KEY]\n");
    return 2;
}

int TableIndex(const std::string& table)
{
    return table == "bound" ? 0 : table == "present" ? 1 : table == "udid" ? 2 : -1;
}

bool DecodeHex(const std::string& hex, std::string& bytes)
{
    if (hex.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) {
            return false;
        }
        bytes.push_back(static_cast<char>(value));
    }
    return true;
}

// Reads the tables the way any process other than the service does: its own in-memory copy
// of the file, through the exported store.
int ReadTables(const std::vector<std::string>& args)
{
    if (args.empty() || TableIndex(args[0]) < 0) {
        return Usage();
    }
    DM::DevicePersistence store;
    if (!store.InitClient()) {
        std::printf("result=-1\n");
        return 1;
    }
    const int table = TableIndex(args[0]);
    std::vector<std::string> records;
    int result = 0;
    if (args.size() > 1) {
        std::string record;
        result = table == 0   ? store.GetBoundDevice(args[1], record)
                 : table == 1 ? store.GetPresentDevice(args[1], record)
                              : store.GetUdidDevice(args[1], record);
        if (result == 0) {
            records.push_back(record);
        }
    } else {
        result = table == 0   ? store.GetBoundDeviceList(records)
                 : table == 1 ? store.GetPresentDeviceList(records)
                              : store.GetUdidDeviceiceInfoList(records);
    }
    for (const auto& record : records) {
        std::printf("record %s\n", record.c_str());
    }
    std::printf("result=%d\n", result);
    return result == DM::kStatusOk ? 0 : 1;
}

// Builds the request payload and message id of a command; false for a wrong command line.
bool BuildRequest(const std::string& command, const std::vector<std::string>& args, int& msgId,
                  std::shared_ptr<DM::MessageParcel>& parcel, std::string& raw)
{
    static const int kSetIds[] = {DM::kMsgSetBoundDevice, DM::kMsgSetPresentDevice, DM::kMsgSetUdidDevice};
    static const int kDeleteIds[] = {DM::kMsgDeleteBoundDevice, DM::kMsgDeletePresentDevice, DM::kMsgDeleteUdidDevice};
    parcel = std::make_shared<DM::MessageParcel>(DM::MessageParcel::kMaxMsgLen);
    if (command == "set" && args.size() == 3 && TableIndex(args[0]) >= 0) {
        msgId = kSetIds[TableIndex(args[0])];
        DM::DeviceSetRequest request;
        request.SetKeyId(args[1]);
        request.SetDeviceInfo(args[2]);
        request.Serialize(parcel);
    } else if (command == "delete" && args.size() == 2 && TableIndex(args[0]) >= 0) {
        msgId = kDeleteIds[TableIndex(args[0])];
        DM::DeviceDeleteRequest request;
        request.SetKeyId(args[1]);
        request.Serialize(parcel);
    } else if ((command == "trust-insert" || command == "trust-delete" || command == "trust-query") &&
               (args.size() == 2 || args.size() == 3)) {
        msgId = command == "trust-insert"   ? DM::kMsgInsertTrustDevice
                : command == "trust-delete" ? DM::kMsgDeleteTrustDevice
                                            : DM::kMsgQueryTrustDevice;
        expectedReply = command == "trust-query" ? ReplyKind::ExtInfo : ReplyKind::None;
        DM::TrustDeviceRequest request;
        request.SetDeviceId(args[0]);
        request.SetGroupId(args[1]);
        request.SetExtInfo(args.size() == 3 ? args[2] : "");
        request.Serialize(parcel);
    } else if (command == "raw" && args.size() == 2) {
        msgId = static_cast<int>(std::strtol(args[0].c_str(), nullptr, 0));
        if (!DecodeHex(args[1], raw)) {
            return false;
        }
        parcel.reset();
    } else if (command == "listen" && args.empty()) {
        expectedReply = ReplyKind::None;
        parcel.reset();
        msgId = 0;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int moduleId = 0xa00001;
    int timeoutMs = 3000;
    int syncMsgId = 0;
    int lingerMs = 200;
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        const int value = static_cast<int>(std::strtol(argv[i + 1], nullptr, 0));
        if (std::strcmp(argv[i], "--module") == 0) {
            moduleId = value;
        } else if (std::strcmp(argv[i], "--timeout") == 0) {
            timeoutMs = value;
        } else if (std::strcmp(argv[i], "--sync") == 0) {
            syncMsgId = value;
        } else if (std::strcmp(argv[i], "--linger") == 0) {
            lingerMs = value;
        } else {
            return Usage();
        }
    }
    if (i >= argc) {
        return Usage();
    }
    // The store's progress lines are the service's business; a person running the peer sees
    // failures only (VERLO_MIN_LEVEL lowers the bar).
    const int shownLevel = std::getenv("VERLO_MIN_LEVEL") != nullptr ? Verlo::MinimumLevel() : 6;
    Verlo::SetSink([shownLevel](const Verlo::LogLine& line) {
        if (line.level >= shownLevel) {
            std::fprintf(stderr, "L%d %s %s\n", line.level, line.tag.c_str(), line.message.c_str());
        }
    });
    const std::string command = argv[i];
    const std::vector<std::string> args(argv + i + 1, argv + argc);
    if (command == "read") {
        return ReadTables(args);
    }

    int msgId = 0;
    std::shared_ptr<DM::MessageParcel> parcel;
    std::string raw;
    if (!BuildRequest(command, args, msgId, parcel, raw)) {
        return Usage();
    }

    void* client = CreateIPCMessageClient(moduleId, 0, 0, DM::kDmPipeName);
    if (client == nullptr) {
        std::fprintf(stderr, "dm-peer: the message service is not reachable\n");
        return 1;
    }
    CordaneRegisterMessageCallback(client, DM::kMsgDeviceInfoChange, &OnNotify);
    CordaneRegisterMessageCallback(client, kReplyMsgId, &OnReply);

    int status = 0;
    if (command == "listen") {
        std::unique_lock<std::mutex> lock(outputMutex);
        replyArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs));
    } else {
        CordaneIPCMessageItem item;
        InitCordaneIPCMessageItem(&item);
        item.toModuleId = DM::kDmModuleId;
        item.msgId = msgId;
        item.replyMsgId = kReplyMsgId;
        item.syncMsgId = syncMsgId;
        item.msgData = parcel ? parcel->GetData() : raw.data();
        item.msgLen = parcel ? parcel->GetDataSize() : static_cast<int32_t>(raw.size());
        if (CordanePostIPCMessageClient(client, &item) != 0) {
            std::fprintf(stderr, "dm-peer: the request was not accepted\n");
            status = 1;
        } else if (expectedReply != ReplyKind::None) {
            std::unique_lock<std::mutex> lock(outputMutex);
            if (!replyArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return gotReply; })) {
                std::fprintf(stderr, "dm-peer: no reply within %d ms\n", timeoutMs);
                status = 1;
            }
        }
        // Notifications are published before the reply but may be handled after it.
        std::unique_lock<std::mutex> lock(outputMutex);
        replyArrived.wait_for(lock, std::chrono::milliseconds(lingerMs));
    }
    UnRegisterMessageCallbackAllIPCMessageClient(client);
    DestoryIPCMessageClient(client);
    return status;
}
