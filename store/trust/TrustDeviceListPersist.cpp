/*
 * Keeps rows of group id, device id and extra text in one SQLite table; each row operation builds
 * a statement, binds its values and runs it while devListMutex is held. Init has to come first: it
 * works out the file's path, narrows the file's rights, opens the database into devListDbPtr and
 * creates the table. Public row methods take the mutex, and the pointer is tested before a
 * statement is built on it. The bodies ending in Locked rely on the caller's lock and must not
 * take it again, since std::mutex is not recursive. Exceptions from SQLite end as a log line in
 * the method that met them.
 */
#include "TrustDeviceListPersist.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "BasicCommonUtils.h"
#include "DmLog.h"
#include "PrivateFiles.h"
#include "TextConversion.h"

namespace DM {

namespace {

const std::string kDevListFileName = "DeviceList.db";
const std::wstring kDevListFileDir = L"\\Qorix\\DeviceMgr\\";

// The table has no key or unique constraint, so SQLite itself would accept two rows for one pair.
// It is the lookup in InsertTrustDevice that turns a repeated pair into an update.
constexpr const char* kCreateTable =
    "create table if not exists T_TRUST_DEVICE_LIST (groupId text,deviceId text,extInfo text)";
constexpr const char* kSelectByPair = "SELECT extInfo FROM T_TRUST_DEVICE_LIST WHERE groupId = ? and deviceId = ?";
constexpr const char* kInsert = "INSERT INTO T_TRUST_DEVICE_LIST (groupId,deviceId,extInfo) values (?,?,?)";
// The new text is the first placeholder here, while kInsert takes it last; the bind numbers, which
// start at 1, must follow each statement's own order.
constexpr const char* kUpdate = "UPDATE T_TRUST_DEVICE_LIST SET extInfo = ? WHERE groupId = ? and deviceId = ?";
constexpr const char* kDelete = "DELETE FROM T_TRUST_DEVICE_LIST WHERE groupId = ? and deviceId = ?";

// The "%d" of a failure line shows SQLite's result code; an exception that is not SQLite's
// shows -1.
int ErrorCodeOf(const std::exception& error)
{
    // The pointer form of dynamic_cast yields null on a mismatch instead of throwing, so this can
    // be called inside any handler for std::exception, std::bad_alloc included.
    const auto* sqliteError = dynamic_cast<const SQLite::Exception*>(&error);
    return sqliteError != nullptr ? sqliteError->getErrorCode() : -1;
}

}  // namespace

// Constructor and destructor are defined here, not in the header: the header only forward-declares
// SQLite::Database, and unique_ptr needs the complete type to delete it.
TrustDeviceListPersist::TrustDeviceListPersist() = default;

// The log line comes before the database closes; closing happens after this body, when the member
// devListDbPtr is destroyed.
TrustDeviceListPersist::~TrustDeviceListPersist()
{
    UnInit();
}

// Takes no lock, because Init calls it with devListMutex already held and a second lock on the
// same thread would deadlock. Each failing step gives the empty text, which Init takes as the
// signal to stop. The file name is appended without a separator, so the folder text must end in
// one, as kDevListFileDir does.
std::string TrustDeviceListPersist::GetDevListFilePath()
{
    std::wstring dir =
        BasicCommonUtils::GetCurrUserDefinePath(BasicCommonUtils::GetCurrServerUserName(), kDevListFileDir);
    if (dir.empty()) {
        DM_DATA_LOG(kLogFailure, "Get curr user path failed.");
        return "";
    }
    if (!BasicCommonUtils::CreateDir(dir)) {
        DM_DATA_LOG(kLogFailure, "Create curr user path failed.");
        return "";
    }
    const std::string dirUtf8 = WideToUtf8(dir);
    if (dirUtf8.empty()) {
        return "";
    }
    MakeFolderPrivate(dirUtf8);
    return dirUtf8 + kDevListFileName;
}

void TrustDeviceListPersist::Init()
{
    DM_DATA_LOG(kLogProgress, "Init trust device list database enter.");
    std::lock_guard<std::mutex> lock(devListMutex);
    const std::string path = GetDevListFilePath();
    DM_DATA_LOG(kLogDetail, "devListFilePath:%s", path.c_str());
    if (path.empty()) {
        return;
    }
    // Owner-only from the start, and a file from before loses wider rights; SQLite gives its
    // journal the file's rights.
    MakeDatabaseFilesPrivate(path);
    // A file created here has zero length, which SQLite accepts as a new, empty database. An
    // existing file is left alone, with its rows.
    CreatePrivateFile(path);
    try {
        // The new database is fully built before the pointer changes: if opening throws, a
        // database from an earlier Init stays in use, and if it succeeds, the old one is closed by
        // the assignment. The last argument is the busy timeout: with 0, a statement that meets
        // another connection's lock fails at once instead of waiting.
        devListDbPtr = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0);
    } catch (const std::exception& e) {
        DM_DATA_LOG(kLogFailure, "SQLite exception: %d", ErrorCodeOf(e));
        return;
    }
    try {
        // "if not exists" lets Init run again on a filled file without touching its rows.
        devListDbPtr->exec(kCreateTable);
    } catch (const std::exception&) {
        DM_DATA_LOG(kLogProgress, "create trust device list table failed.");
        return;
    }
    DM_DATA_LOG(kLogProgress, "Init trust device list database end.");
}

void TrustDeviceListPersist::UnInit()
{
    DM_DATA_LOG(kLogProgress, "UnInit trust device list database.");
}

bool TrustDeviceListPersist::IsOpenLocked(const char* operation)
{
    if (devListDbPtr) {
        return true;
    }
    DM_DATA_LOG(kLogFailure, "Trust device list is not open, %s skipped.", operation);
    return false;
}

bool TrustDeviceListPersist::IsTrustDeviceExist(const TrustDevice& device)
{
    std::lock_guard<std::mutex> lock(devListMutex);
    return IsTrustDeviceExistLocked(device);
}

// Needs devListMutex held. False covers three cases: the list is closed, the query failed, or no
// row matches; only the log tells them apart.
bool TrustDeviceListPersist::IsTrustDeviceExistLocked(const TrustDevice& device)
{
    if (!IsOpenLocked("IsTrustDeviceExist")) {
        return false;
    }
    int cnt = 0;
    try {
        SQLite::Statement query(*devListDbPtr, kSelectByPair);
        query.bind(1, device.groupId);
        query.bind(2, device.deviceId);
        // One step is enough: it returns true as soon as a first row matches, and further rows
        // would not change the answer.
        if (query.executeStep()) {
            cnt = 1;
        }
    } catch (const std::exception& e) {
        DM_DATA_LOG(kLogFailure, "is trust device exist failed, errCode: %d", ErrorCodeOf(e));
        return false;
    }
    return cnt >= 1;
}

void TrustDeviceListPersist::InsertTrustDevice(const TrustDevice& device)
{
    std::lock_guard<std::mutex> lock(devListMutex);
    // This test cannot be left to the lookup below: on a closed list the lookup answers false, and
    // InsertTrustDeviceLocked would then dereference a null devListDbPtr.
    if (!IsOpenLocked("InsertTrustDevice")) {
        return;
    }
    // The Locked variants are needed here; the public methods of the same purpose would lock
    // devListMutex a second time.
    if (IsTrustDeviceExistLocked(device)) {
        UpdateTrustDeviceLocked(device);
        return;
    }
    InsertTrustDeviceLocked(device);
}

// Needs the mutex held and the list open; it tests neither, nor whether the pair already has a
// row.
void TrustDeviceListPersist::InsertTrustDeviceLocked(const TrustDevice& device)
{
    try {
        SQLite::Statement insert(*devListDbPtr, kInsert);
        insert.bind(1, device.groupId);
        insert.bind(2, device.deviceId);
        insert.bind(3, device.extInfo);
        if (insert.exec() < 1) {
            DM_DATA_LOG(kLogProgress, "Insert trust device item 0.");
        }
    } catch (const std::exception& e) {
        DM_DATA_LOG(kLogFailure, "Insert trust device failed, errCode: %d", ErrorCodeOf(e));
        return;
    }
    DM_DATA_LOG(kLogProgress, "Insert trust device success, groupId: %s, deviceId: %s", device.groupId.c_str(),
                device.deviceId.c_str());
}

void TrustDeviceListPersist::UpdateTrustDevice(const TrustDevice& device)
{
    std::lock_guard<std::mutex> lock(devListMutex);
    if (!IsOpenLocked("UpdateTrustDevice")) {
        return;
    }
    UpdateTrustDeviceLocked(device);
}

// Needs the mutex held and the list open. Sets extInfo on every row of the pair and never adds
// one.
void TrustDeviceListPersist::UpdateTrustDeviceLocked(const TrustDevice& device)
{
    try {
        SQLite::Statement update(*devListDbPtr, kUpdate);
        update.bind(1, device.extInfo);
        update.bind(2, device.groupId);
        update.bind(3, device.deviceId);
        // exec returns the number of changed rows. 0 means that the pair has no row; that is
        // logged but is not an error, so the method runs on to its last log line.
        if (update.exec() < 1) {
            DM_DATA_LOG(kLogProgress, "Update trust device item 0.");
        }
    } catch (const std::exception& e) {
        DM_DATA_LOG(kLogFailure, "Update trust device failed, errCode: %d", ErrorCodeOf(e));
        return;
    }
    DM_DATA_LOG(kLogDetail, "Update trust device sucess, groupId: %s, deviceId: %s", device.groupId.c_str(),
                device.deviceId.c_str());
}

void TrustDeviceListPersist::DeleteTrustDevice(const TrustDevice& device)
{
    std::lock_guard<std::mutex> lock(devListMutex);
    if (!IsOpenLocked("DeleteTrustDevice")) {
        return;
    }
    try {
        // Only the pair selects what goes: device.extInfo is not compared, and if the pair has
        // several rows, all of them are removed.
        SQLite::Statement remove(*devListDbPtr, kDelete);
        remove.bind(1, device.groupId);
        remove.bind(2, device.deviceId);
        if (remove.exec() < 1) {
            DM_DATA_LOG(kLogProgress, "Delete trust device item 0.");
        }
    } catch (const std::exception& e) {
        DM_DATA_LOG(kLogFailure, "Delete trust device failed, errCode: %d", ErrorCodeOf(e));
        return;
    }
    DM_DATA_LOG(kLogDetail, "Delete trust device success, groupId: %s, deviceId: %s", device.groupId.c_str(),
                device.deviceId.c_str());
}

std::string TrustDeviceListPersist::QueryTrustDevice(const TrustDevice& device)
{
    std::lock_guard<std::mutex> lock(devListMutex);
    std::string extInfo;
    if (!IsOpenLocked("QueryTrustDevice")) {
        return extInfo;
    }
    try {
        SQLite::Statement query(*devListDbPtr, kSelectByPair);
        query.bind(1, device.groupId);
        query.bind(2, device.deviceId);
        // Each row overwrites the result, so with rows "a" and then "b" the answer is "b". If a
        // later step throws, the handler returns the text of the last row read.
        while (query.executeStep()) {
            const SQLite::Column column = query.getColumn("extInfo");
            // A NULL can only come from another writer of the file; it reads as the empty text.
            extInfo = column.isNull() ? std::string() : column.getString();
        }
    } catch (const std::exception& e) {
        DM_DATA_LOG(kLogFailure, "Query trust device failed, errCode: %d", ErrorCodeOf(e));
        return extInfo;
    }
    DM_DATA_LOG(kLogDetail, "Query trust device sucess, groupId: %s, deviceId: %s", device.groupId.c_str(),
                device.deviceId.c_str());
    return extInfo;
}

}  // namespace DM
