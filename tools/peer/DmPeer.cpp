// dm-peer: talks to the device data manager as another module would; Usage() is the manual.
//
// Every run is a module of its own: without --module it takes 0x1000000 + its pid, a range that
// neither the host (0xd00000) nor the fixed ids of the tests (0xa00000...) reach, so that any
// number of runs at once all work. A given module id that another connection holds ends the
// run at once: waiting for it to free would answer a question nobody asked.
//
// Only the device data manager's answers count: an item is taken as the reply or a change
// notification only when the service stamped it with the host's module id, so that no other
// module can answer in the host's name. Texts that other modules stored are printed with their
// control characters escaped.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "BasicCommonUtils.h"
#include "CommandLine.h"
#include "DevicePersistence.h"
#include "DmProtocol.h"
#include "DmStatus.h"
#include "IpcMessages.h"
#include "TerminalText.h"
#include "TextConversion.h"
#include "tarn_ipc/TarnIpc.h"
#include "verlo/VerloPrint.h"

namespace {

constexpr const char* kProgram = "dm-peer";
constexpr int kReplyMsgId = 0xa0f001;
// Runs without --module take this plus their pid (at most 2^22 on Linux).
constexpr int kOwnModuleBase = 0x1000000;

constexpr int kExitOk = 0;
constexpr int kExitFailureResult = 1;
constexpr int kExitNotAnswered = 3;

constexpr const char* kUsage =
    "usage: dm-peer [OPTIONS] COMMAND ARGUMENTS...\n"
    "Sends one request to the device data manager (module 0xd00000) through the message service\n"
    "and prints its answer, as another module would; or reads the device tables from the file.\n"
    "\n"
    "Commands:\n"
    "  set bound|present|udid KEY JSON        replace KEY's record by JSON\n"
    "  delete bound|present|udid KEY          delete KEY's records\n"
    "  trust-insert DEVICE_ID GROUP_ID [EXT_INFO]  insert the pair, or update its EXT_INFO\n"
    "  trust-delete DEVICE_ID GROUP_ID [EXT_INFO]  delete the pair (EXT_INFO is ignored)\n"
    "  trust-query DEVICE_ID GROUP_ID [EXT_INFO]   the pair's extra information\n"
    "  raw MSG_ID HEX_PAYLOAD                 post these payload bytes (for malformed requests; the\n"
    "                                         reply is read as a result; up to 1 MiB)\n"
    "  listen                                 print change notifications until --timeout\n"
    "  read bound|present|udid [KEY]          read the table (or KEY's record) from the database\n"
    "                                         file, as a client process does; no host needed\n"
    "\n"
    "Options (before the command; \"--\" ends them):\n"
    "  --module ID    this run's module id (decimal or 0x hexadecimal, 1 to 0x7fffffff); by\n"
    "                 default 0x1000000 + this process's id, which no other run holds\n"
    "  --timeout MS   how long to wait for the reply, or to listen (default 3000)\n"
    "  --sync ID      the request's syncMsgId (default 0: asynchronous)\n"
    "  --linger MS    after the reply, how long to wait for notifications (default 200)\n"
    "  -h, --help     print this and exit\n"
    "\n"
    "Output on stdout, one line each: \"notify tableType=N\" for every change notification (0\n"
    "bound, 1 present, 2 udid); then the reply: \"reply msgId=0x... replyMsgId=N syncMsgId=N\n"
    "from=0x... result=N\" (set, delete, raw) or \"... extInfo=TEXT\" (trust-query); for read,\n"
    "\"record TEXT\" for each record, then \"result=N\". trust-insert and trust-delete print\n"
    "nothing. Control characters in stored texts are shown as \\n, \\r, \\t or \\xHH, and so are\n"
    "bytes that are not UTF-8.\n"
    "\n"
    "Exit status:\n"
    "  0  the host answered with result 0 (trust-query: with extra information; read: records\n"
    "     read with result 0)\n"
    "  1  the host answered with another result (trust-query: with empty extra information,\n"
    "     which is also the answer for a pair that does not exist; read: the store's code)\n"
    "  2  wrong command line, or a request larger than a parcel's 102400 bytes; nothing was sent\n"
    "  3  the request could not be sent (no message service, module id taken) or no reply came\n"
    "     within --timeout (no host); listen: it never reached the message service\n"
    "trust-insert and trust-delete are not answered by the host: each is confirmed by queries of\n"
    "the same pair until --timeout, 0 once the pair holds EXT_INFO (insert) or is gone (delete),\n"
    "1 when the host answers but never so, 3 when it never answers. An insert with an empty\n"
    "EXT_INFO cannot be told from a missing pair: it is confirmed by any answer.\n"
    "Each failure prints one line on stderr with the code and its meaning:\n";

// The second half of the manual, after the codes, which come from the store's own table.
constexpr const char* kUsageEnd =
    "\n"
    "Environment: TARN_IPC_RUNTIME_DIR or XDG_RUNTIME_DIR (message service socket), XDG_DATA_HOME\n"
    "(read: data folder, else ~/.local/share), VERLO_MIN_LEVEL (show the libraries' log lines\n"
    "from this level on; by default failures only).\n"
    "Files: read takes <data folder>/Qorix/DeviceMgr/DeviceManager.db.\n";

enum class ReplyKind { Result, ExtInfo };

// What the handlers saw; guarded by outputMutex.
std::mutex outputMutex;
std::condition_variable replyArrived;
ReplyKind expectedReply = ReplyKind::Result;
bool printReplies = true;
int repliesSeen = 0;
int lastResult = 0;
std::string lastExtInfo;

std::shared_ptr<DM::MessageParcel> ReadParcel(CordaneIPCMessageItem* item)
{
    return std::make_shared<DM::MessageParcel>(item->msgLen, item->msgData, false);
}

void OnNotify(CordaneIPCMessageItem* item)
{
    if (item->fromModuleId != DM::kDmModuleId) {
        return;
    }
    DM::DeviceInfoChangeNotify notify;
    notify.Deserialize(ReadParcel(item));
    std::lock_guard<std::mutex> lock(outputMutex);
    std::printf("notify tableType=%d\n", static_cast<int>(notify.GetTableType()));
    std::fflush(stdout);
}

void OnReply(CordaneIPCMessageItem* item)
{
    if (item->fromModuleId != DM::kDmModuleId) {
        return;
    }
    std::lock_guard<std::mutex> lock(outputMutex);
    std::string shown;
    if (expectedReply == ReplyKind::ExtInfo) {
        DM::TrustDeviceResponse response;
        response.Deserialize(ReadParcel(item));
        lastExtInfo = response.GetExtInfo();
        shown = "extInfo=" + toolcli::EscapeForTerminal(lastExtInfo);
    } else {
        DM::DeviceSetResponse response;  // set and delete responses carry the same one field
        response.Deserialize(ReadParcel(item));
        lastResult = response.GetResult();
        shown = "result=" + std::to_string(lastResult);
    }
    if (printReplies) {
        std::printf("reply msgId=0x%x replyMsgId=%d syncMsgId=%d from=0x%x %s\n", static_cast<unsigned>(item->msgId),
                    item->replyMsgId, item->syncMsgId, static_cast<unsigned>(item->fromModuleId), shown.c_str());
        std::fflush(stdout);
    }
    ++repliesSeen;
    replyArrived.notify_all();
}

// The one line of a result other than 0.
void ReportResult(const char* what, int result)
{
    const char* meaning = DM::StatusMeaning(result);
    std::fprintf(stderr, "%s: %s %d: %s\n", kProgram, what, result,
                 meaning != nullptr ? meaning : "a code the device data manager does not use");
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
    auto nibble = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

// Why the client could not read the database file, as far as the file itself tells.
std::string DatabaseFileProblem()
{
    const std::wstring user = BasicCommonUtils::GetCurrClientUserName();
    const std::string folder = WideToUtf8(BasicCommonUtils::GetCurrUserDefinePath(user, L"\\Qorix\\DeviceMgr\\"));
    if (folder.empty()) {
        return "no data folder for this user (set XDG_DATA_HOME or HOME)";
    }
    const std::string path = folder + "DeviceManager.db";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    return "cannot load " + path + " (the lines above say why)";
}

// Reads the tables the way any process other than the service does: its own in-memory copy
// of the file, through the exported store.
int ReadTables(const std::vector<std::string>& args)
{
    DM::DevicePersistence store;
    if (!store.InitClient()) {
        std::printf("result=-1\n");
        std::fprintf(stderr, "%s: %s\n", kProgram, DatabaseFileProblem().c_str());
        return kExitFailureResult;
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
        std::printf("record %s\n", toolcli::EscapeForTerminal(record).c_str());
    }
    std::printf("result=%d\n", result);
    if (result != DM::kStatusOk) {
        std::fflush(stdout);
        ReportResult("the store answered", result);
        return kExitFailureResult;
    }
    return kExitOk;
}

// A request ready to post.
struct Request {
    int msgId = 0;
    std::string payload;
};

// The payload of a message written field by field, as the message classes write it: each text
// as its int32 length and its bytes.
int64_t WireSize(const std::vector<std::string>& texts)
{
    int64_t size = 0;
    for (const auto& text : texts) {
        size += 4 + static_cast<int64_t>(text.size());
    }
    return size;
}

template <typename Message>
std::string Serialized(Message& message, int64_t size)
{
    auto parcel = std::make_shared<DM::MessageParcel>(static_cast<int32_t>(std::max<int64_t>(size, 1)));
    message.Serialize(parcel);
    const int32_t written = parcel->GetDataSize();
    return written > 0 ? std::string(parcel->GetData(), static_cast<size_t>(written)) : std::string();
}

// Checks the command's operands and builds its request; false with `error` set for a wrong
// command line.
bool BuildRequest(const std::string& command, const std::vector<std::string>& args, Request& request,
                  std::string& error)
{
    static const int kSetIds[] = {DM::kMsgSetBoundDevice, DM::kMsgSetPresentDevice, DM::kMsgSetUdidDevice};
    static const int kDeleteIds[] = {DM::kMsgDeleteBoundDevice, DM::kMsgDeletePresentDevice, DM::kMsgDeleteUdidDevice};
    auto tooLarge = [&error](int64_t size) {
        if (size <= DM::MessageParcel::kMaxMsgLen) {
            return false;
        }
        error = "the request would take " + std::to_string(size) + " bytes, more than a parcel's limit of " +
                std::to_string(DM::MessageParcel::kMaxMsgLen) + " bytes; nothing was sent";
        return true;
    };
    if (command == "set" || command == "delete") {
        const size_t wanted = command == "set" ? 3 : 2;
        if (args.size() != wanted) {
            error = command + (command == "set" ? " needs TABLE KEY JSON" : " needs TABLE KEY");
            return false;
        }
        if (TableIndex(args[0]) < 0) {
            error = command + ": unknown table '" + toolcli::EscapeForTerminal(args[0]) + "' (bound, present or udid)";
            return false;
        }
        const std::vector<std::string> fields(args.begin() + 1, args.end());
        const int64_t size = WireSize(fields);
        if (tooLarge(size)) {
            return false;
        }
        if (command == "set") {
            request.msgId = kSetIds[TableIndex(args[0])];
            DM::DeviceSetRequest message;
            message.SetKeyId(args[1]);
            message.SetDeviceInfo(args[2]);
            request.payload = Serialized(message, size);
        } else {
            request.msgId = kDeleteIds[TableIndex(args[0])];
            DM::DeviceDeleteRequest message;
            message.SetKeyId(args[1]);
            request.payload = Serialized(message, size);
        }
        return true;
    }
    if (command == "trust-insert" || command == "trust-delete" || command == "trust-query") {
        if (args.size() != 2 && args.size() != 3) {
            error = command + " needs DEVICE_ID GROUP_ID [EXT_INFO]";
            return false;
        }
        const std::vector<std::string> fields {args[0], args[1], args.size() == 3 ? args[2] : ""};
        const int64_t size = WireSize(fields);
        if (tooLarge(size)) {
            return false;
        }
        request.msgId = command == "trust-insert"   ? DM::kMsgInsertTrustDevice
                        : command == "trust-delete" ? DM::kMsgDeleteTrustDevice
                                                    : DM::kMsgQueryTrustDevice;
        DM::TrustDeviceRequest message;
        message.SetDeviceId(fields[0]);
        message.SetGroupId(fields[1]);
        message.SetExtInfo(fields[2]);
        request.payload = Serialized(message, size);
        return true;
    }
    if (command == "raw") {
        if (args.size() != 2) {
            error = "raw needs MSG_ID HEX_PAYLOAD";
            return false;
        }
        int64_t msgId = 0;
        std::string problem;
        if (!toolcli::ParseInteger(args[0], INT32_MIN, INT32_MAX, msgId, problem)) {
            error = "raw: MSG_ID '" + toolcli::EscapeForTerminal(args[0]) + "' " + problem;
            return false;
        }
        request.msgId = static_cast<int>(msgId);
        if (!DecodeHex(args[1], request.payload)) {
            error = "raw: HEX_PAYLOAD must be pairs of hexadecimal digits";
            return false;
        }
        if (request.payload.size() > static_cast<size_t>(kTarnIpcMaxPayload)) {
            error = "raw: the payload is larger than an item's limit of " + std::to_string(kTarnIpcMaxPayload) +
                    " bytes; nothing was sent";
            return false;
        }
        return true;
    }
    if (command == "listen") {
        if (!args.empty()) {
            error = "listen takes no arguments";
            return false;
        }
        return true;
    }
    error = "unknown command '" + toolcli::EscapeForTerminal(command) + "'";
    return false;
}

// One line for a client that is not connected; the exit status for it.
int ReportNotConnected(void* client, int moduleId, bool moduleGiven, const char* what)
{
    char reason[512] = {};
    const int state = TarnIpcConnectionState(client, reason, sizeof reason);
    if (state == kTarnIpcModuleIdTaken) {
        std::fprintf(stderr, "%s: %s: module id 0x%x is taken by another connection (%s)\n", kProgram, what,
                     static_cast<unsigned>(moduleId),
                     moduleGiven ? "name another with --module, or leave --module out"
                                 : "the id of this process; another run may hold it still");
    } else if (state == kTarnIpcRefused) {
        std::fprintf(stderr, "%s: %s: the connection to the message service was refused: %s\n", kProgram, what, reason);
    } else {
        std::fprintf(stderr, "%s: %s: the message service is not reachable (%s); is msgservice running?\n", kProgram,
                     what, reason);
    }
    return kExitNotAnswered;
}

// Posts the request and waits up to `waitMs` for a reply of the host; false when none came.
// `posted` says whether the IPC library took the item.
bool PostAndWait(void* client, Request request, int syncMsgId, int waitMs, bool& posted)
{
    CordaneIPCMessageItem item;
    InitCordaneIPCMessageItem(&item);
    item.toModuleId = DM::kDmModuleId;
    item.msgId = request.msgId;
    item.replyMsgId = kReplyMsgId;
    item.syncMsgId = syncMsgId;
    item.msgData = request.payload.data();
    item.msgLen = static_cast<int32_t>(request.payload.size());
    std::unique_lock<std::mutex> lock(outputMutex);
    const int before = repliesSeen;
    lock.unlock();
    posted = CordanePostIPCMessageClient(client, &item) == kTarnIpcOk;
    if (!posted) {
        return false;
    }
    lock.lock();
    return replyArrived.wait_for(lock, std::chrono::milliseconds(waitMs), [before] { return repliesSeen > before; });
}

void ReportNoReply(int timeoutMs)
{
    std::fprintf(stderr, "%s: no reply from the device data manager (module 0x%x) within %d ms; is dm-host running?\n",
                 kProgram, static_cast<unsigned>(DM::kDmModuleId), timeoutMs);
}

struct Settings {
    int moduleId = 0;
    bool moduleGiven = false;
    int timeoutMs = 3000;
    int syncMsgId = 0;
    int lingerMs = 200;
};

// trust-insert and trust-delete: post, then query the pair until it shows the change or the
// time is up. The host handles items on several threads, so a query may overtake the change.
int PostConfirmed(void* client, const Settings& settings, const std::string& command,
                  const std::vector<std::string>& args, const Request& change)
{
    bool posted = false;
    PostAndWait(client, change, settings.syncMsgId, 0, posted);
    if (!posted) {
        return ReportNotConnected(client, settings.moduleId, settings.moduleGiven, "the request was not sent");
    }
    Request query;
    std::string error;
    BuildRequest("trust-query", args, query, error);
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        expectedReply = ReplyKind::ExtInfo;
        printReplies = false;
    }
    const bool insert = command == "trust-insert";
    const std::string wanted = insert && args.size() == 3 ? args[2] : "";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.timeoutMs);
    bool answered = false;
    std::string seen;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            break;
        }
        if (PostAndWait(client, query, settings.syncMsgId, static_cast<int>(left), posted)) {
            answered = true;
            std::lock_guard<std::mutex> lock(outputMutex);
            seen = lastExtInfo;
            if (seen == wanted) {
                return kExitOk;
            }
        } else if (!posted) {
            return ReportNotConnected(client, settings.moduleId, settings.moduleGiven,
                                      "the confirming query was not sent");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!answered) {
        ReportNoReply(settings.timeoutMs);
        return kExitNotAnswered;
    }
    std::fprintf(stderr, "%s: %s not confirmed: a trust-query of the pair still answers extInfo=%s after %d ms\n",
                 kProgram, insert ? "trust-insert" : "trust-delete", toolcli::EscapeForTerminal(seen).c_str(),
                 settings.timeoutMs);
    return kExitFailureResult;
}

int Listen(void* client, const Settings& settings)
{
    if (TarnIpcConnectionState(client, nullptr, 0) == kTarnIpcModuleIdTaken) {
        return ReportNotConnected(client, settings.moduleId, settings.moduleGiven, "listen cannot connect");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.timeoutMs);
    bool everConnected = false;
    for (;;) {
        everConnected = everConnected || TarnIpcConnectionState(client, nullptr, 0) == kTarnIpcConnected;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 50)));
    }
    if (!everConnected) {
        return ReportNotConnected(client, settings.moduleId, settings.moduleGiven, "listen never connected");
    }
    return kExitOk;
}

int Converse(void* client, const Settings& settings, const std::string& command, const std::vector<std::string>& args,
             const Request& request)
{
    if (command == "listen") {
        return Listen(client, settings);
    }
    if (TarnIpcConnectionState(client, nullptr, 0) == kTarnIpcModuleIdTaken) {
        return ReportNotConnected(client, settings.moduleId, settings.moduleGiven, "the request was not sent");
    }
    if (command == "trust-insert" || command == "trust-delete") {
        return PostConfirmed(client, settings, command, args, request);
    }
    bool posted = false;
    const bool replied = PostAndWait(client, request, settings.syncMsgId, settings.timeoutMs, posted);
    if (!posted) {
        return ReportNotConnected(client, settings.moduleId, settings.moduleGiven, "the request was not sent");
    }
    if (!replied) {
        ReportNoReply(settings.timeoutMs);
        return kExitNotAnswered;
    }
    // Notifications are published before the reply but may be handled after it.
    std::unique_lock<std::mutex> lock(outputMutex);
    replyArrived.wait_for(lock, std::chrono::milliseconds(settings.lingerMs), [] { return false; });
    std::fflush(stdout);
    if (command == "trust-query") {
        if (lastExtInfo.empty()) {
            std::fprintf(stderr, "%s: the pair has no extra information: no such entry, or an empty one\n", kProgram);
            return kExitFailureResult;
        }
        return kExitOk;
    }
    if (lastResult != DM::kStatusOk) {
        ReportResult("the host answered", lastResult);
        return kExitFailureResult;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    // The libraries' progress lines are the service's business; a person running the peer sees
    // failures only (VERLO_MIN_LEVEL lowers the bar). The IPC client's own lines about the
    // connection are left out then: the peer says in one line of its own what went wrong.
    const bool levelGiven = std::getenv("VERLO_MIN_LEVEL") != nullptr;
    const int shownLevel = levelGiven ? Verlo::MinimumLevel() : 6;
    Verlo::SetSink([shownLevel, levelGiven](const Verlo::LogLine& line) {
        if (line.level >= shownLevel && (levelGiven || line.tag != "TarnIpc")) {
            std::fprintf(stderr, "L%d %s %s\n", line.level, line.tag.c_str(), line.message.c_str());
        }
    });

    Settings settings;
    int64_t moduleId = 0;
    const std::vector<toolcli::Option> options {
        {"--module", "ID",
         [&](const std::string& value, std::string& problem) {
             if (!toolcli::ParseInteger(value, 1, INT32_MAX, moduleId, problem)) {
                 return false;
             }
             if (moduleId == DM::kDmModuleId) {
                 problem = "is the device data manager's own module id";
                 return false;
             }
             settings.moduleGiven = true;
             return true;
         }},
        {"--timeout", "MS", toolcli::IntegerInto(settings.timeoutMs, 0, 3600000)},
        {"--sync", "ID", toolcli::IntegerInto(settings.syncMsgId, INT32_MIN, INT32_MAX)},
        {"--linger", "MS", toolcli::IntegerInto(settings.lingerMs, 0, 3600000)},
    };
    const toolcli::ParseResult parsed =
        toolcli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options);
    if (parsed.outcome == toolcli::Outcome::Help) {
        std::fputs(kUsage, stdout);
        for (const int code : {DM::kStatusNoRecord, DM::kStatusSaveFailed, DM::kStatusQueryFailed,
                               DM::kStatusDeleteFailed, DM::kStatusAddFailed, DM::kStatusUnreadable}) {
            std::printf("  %d %s\n", code, DM::StatusMeaning(code));
        }
        std::fputs(kUsageEnd, stdout);
        toolcli::ExitQuietly(kExitOk);
    }
    if (parsed.outcome == toolcli::Outcome::Refused) {
        toolcli::ExitQuietly(toolcli::RefuseCommandLine(kProgram, parsed.error));
    }
    if (parsed.operands.empty()) {
        toolcli::ExitQuietly(toolcli::RefuseCommandLine(kProgram, "name a command"));
    }
    const std::string command = parsed.operands[0];
    const std::vector<std::string> args(parsed.operands.begin() + 1, parsed.operands.end());
    if (command == "read") {
        if (args.empty() || args.size() > 2 || TableIndex(args[0]) < 0) {
            toolcli::ExitQuietly(toolcli::RefuseCommandLine(kProgram, "read needs bound, present or udid [KEY]"));
        }
        return ReadTables(args);
    }

    Request request;
    std::string error;
    if (!BuildRequest(command, args, request, error)) {
        toolcli::ExitQuietly(toolcli::RefuseCommandLine(kProgram, error));
    }
    expectedReply = command == "trust-query" ? ReplyKind::ExtInfo : ReplyKind::Result;
    settings.moduleId =
        settings.moduleGiven ? static_cast<int>(moduleId) : kOwnModuleBase + static_cast<int>(::getpid());

    void* client = CreateIPCMessageClient(settings.moduleId, 0, 0, DM::kDmPipeName);
    if (client == nullptr) {
        std::fprintf(stderr, "%s: no IPC client could be made for the message service's pipe\n", kProgram);
        return kExitNotAnswered;
    }
    CordaneRegisterMessageCallback(client, DM::kMsgDeviceInfoChange, &OnNotify);
    CordaneRegisterMessageCallback(client, kReplyMsgId, &OnReply);
    const int status = Converse(client, settings, command, args, request);
    UnRegisterMessageCallbackAllIPCMessageClient(client);
    DestoryIPCMessageClient(client);
    return status;
}
