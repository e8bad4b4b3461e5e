#include "DevicePersistence.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <mutex>
#include <shared_mutex>

#include "BasicCommonUtils.h"
#include "DatabaseCopy.h"
#include "DmStatus.h"
#include "DmLog.h"
#include "PresentDeviceRefresh.h"
#include "TextConversion.h"

namespace DM {

namespace {

const std::string kDbFileName = "DeviceManager.db";
// The file name is appended to the resulting folder with no separator added, so the trailing one
// here matters.
const std::wstring kDbFileDirW = L"\\Qorix\\DeviceMgr\\";
// The table names are concatenated into SQL text, not bound, so they must stay plain identifiers.
// After a rename, a server start would create an empty table beside the old one, whose records no
// call would find.
const std::string kUdidTable = "udid_device";
const std::string kBoundTable = "bound_device";
const std::string kPresentTable = "present_device";

}  // namespace

// Stands outside the unnamed namespace because members of DevicePersistence take it as a
// parameter. The name is a reference, so the string it is bound to must outlive the struct.
struct DeviceTableTexts {
    const std::string& name;
    const char* deleteFailed;
    const char* addFailed;
    const char* saveFailed;
    const char* getQueryFailed;
    const char* getNoRecord;
    const char* listQueryFailed;
};

namespace {

const DeviceTableTexts* BoundTexts();
const DeviceTableTexts* PresentTexts();
const DeviceTableTexts* UdidTexts();

// A change's status once it was made with its save: its own failure, the save's, or 0.
int StatusOf(const DeviceTableTexts& table, ChangeOutcome outcome, int changeStatus)
{
    switch (outcome) {
        case ChangeOutcome::NotMade:
            return changeStatus;
        case ChangeOutcome::Refused:
            return kStatusDeleteFailed;  // nothing changed, in memory or in the file
        case ChangeOutcome::SaveFailed:
            DM_DATA_LOG(kLogFailure, "%s", table.saveFailed);
            return kStatusSaveFailed;
        case ChangeOutcome::Saved:
            break;
    }
    return kStatusOk;
}

// A set's change, made inside its step: the key id's records replaced by one. False, with the
// set's status, when a store step fails.
bool ReplaceRecords(DeviceTableStore& store, DeviceDbContext& context, const DeviceTableTexts& table,
                    const std::string& keyId, const std::string& deviceInfo, int& status)
{
    // An empty record can never be added; refusing it before the delete keeps the stored
    // record instead of destroying it for a request that fails anyway.
    if (deviceInfo.empty() && !keyId.empty() && context.dbContentPtr) {
        store.AddDeviceToDatabase(context, deviceInfo, keyId, table.name);
        DM_DATA_LOG(kLogFailure, "%s", table.addFailed);
        status = kStatusAddFailed;
        return false;
    }
    if (!store.DeleteDeviceFromDatabase(context, keyId, table.name)) {
        DM_DATA_LOG(kLogFailure, "%s", table.deleteFailed);
        status = kStatusDeleteFailed;
        return false;
    }
    if (!store.AddDeviceToDatabase(context, deviceInfo, keyId, table.name)) {
        DM_DATA_LOG(kLogFailure, "%s", table.addFailed);
        status = kStatusAddFailed;
        return false;
    }
    return true;
}

// The newest row of the key id in the table, read under the caller's lock; none when the
// database or the table is missing.
PresentDeviceRefresh::Newest NewestRecord(DeviceDbContext& context, const std::string& table, const std::string& keyId)
{
    PresentDeviceRefresh::Newest newest;
    if (!context.dbContentPtr) {
        return newest;
    }
    try {
        SQLite::Statement rows(*context.dbContentPtr,
                               "SELECT id, deviceInfo FROM " + table + " WHERE keyId = ? ORDER BY id DESC LIMIT 1");
        rows.bind(1, keyId);
        if (rows.executeStep()) {
            newest.any = true;
            newest.rowId = rows.getColumn(0).getInt64();
            newest.deviceInfo = rows.getColumn(1).getString();
        }
    } catch (const std::exception&) {
        newest = PresentDeviceRefresh::Newest {};
    }
    return newest;
}

}  // namespace

int PresentDeviceRefresh::ReadPresentDevices(DevicePersistence& store, std::vector<Record>& records)
{
    const DeviceTableTexts& table = *PresentTexts();
    DeviceDbContext& context = store.dbContext;
    bool read = false;
    {
        std::shared_lock<ReaderWriterLock> lock(store.dbMutex);
        if (!context.dbContentPtr) {
            DM_DATA_LOG(kLogFailure, "dbContentPtr is nullptr.");
        } else {
            try {
                SQLite::Statement rows(*context.dbContentPtr, "SELECT id, keyId, deviceInfo FROM " + table.name + ";");
                std::vector<Record> found;
                while (rows.executeStep()) {
                    found.push_back(Record {rows.getColumn(0).getInt64(), rows.getColumn(1).getString(),
                                            rows.getColumn(2).getString()});
                }
                records.insert(records.end(), found.begin(), found.end());
                DM_DATA_LOG(kLogProgress, "Query dbTblName: %s success.", table.name.c_str());
                read = true;
            } catch (const std::exception& e) {
                DM_DATA_LOG(kLogFailure, "Query dbTblName:%s failed:%d", table.name.c_str(), ErrorCodeOf(e));
            }
        }
    }
    if (!read) {
        DM_DATA_LOG(kLogFailure, "%s", table.listQueryFailed);
        return kStatusQueryFailed;
    }
    return kStatusOk;
}

PresentDeviceRefresh::Reset PresentDeviceRefresh::ResetIfUnchanged(DevicePersistence& store, const std::string& keyId,
                                                                   const Newest& expected,
                                                                   const std::string& deviceInfo, int& status,
                                                                   Newest& written)
{
    const DeviceTableTexts& table = *PresentTexts();
    DeviceDbContext& context = store.dbContext;
    bool left = false;
    status = kStatusOk;
    const ChangeOutcome outcome = store.ChangeAndSave(context, [&] {
        if (NewestRecord(context, table.name, keyId) != expected) {
            left = true;
            return false;
        }
        const bool replaced = ReplaceRecords(store, context, table, keyId, deviceInfo, status);
        written = NewestRecord(context, table.name, keyId);
        return replaced;
    });
    if (left) {
        return Reset::Left;
    }
    status = StatusOf(table, outcome, status);
    return Reset::Written;
}

DevicePersistence::DevicePersistence() = default;
DevicePersistence::~DevicePersistence() = default;

bool DevicePersistence::InitClient()
{
    return LoadDeviceTable();
}

bool DevicePersistence::LoadDeviceTable()
{
    // InitClientDatabase and LoadDatabase each call Restart again; finding this thread as the
    // restarter, they run directly under the locks already held. With no file present the load
    // gives up after ten looks, 5 ms apart, and the client start fails.
    DM_DATA_LOG(kLogProgress, "Load device table.");
    // One re-start: no change comes between the opening and the load.
    return Restart(dbContext, [this] {
        dbContext.dbFileName = kDbFileName;
        dbContext.dbFileDirW = kDbFileDirW;
        if (!InitClientDatabase(dbContext)) {
            return false;
        }
        return LoadDatabase(dbContext);
    });
}

bool DevicePersistence::InitServer()
{
    return CreateDeviceTable();
}

bool DevicePersistence::CreateDeviceTable()
{
    DM_DATA_LOG(kLogProgress, "Create device table.");
    // The opening, the load (checked before a missing table is made) or the new tables are one
    // re-start: no change comes between them.
    bool created = false;
    const bool started = Restart(dbContext, [this, &created] {
        dbContext.dbFileName = kDbFileName;
        dbContext.dbFileDirW = kDbFileDirW;
        // Fails too when another process holds the server lock. On a repeated start it replaces
        // the open database with an empty one, so the content must come from the load or the new
        // tables below.
        if (!InitServerDatabase(dbContext)) {
            DM_DATA_LOG(kLogFailure, "Init database failed.");
            return false;
        }
        // A file that exists but does not load ends the start. Creating tables instead would
        // present an empty store in place of the file's records.
        if (BasicCommonUtils::CheckFileExist(dbContext.dbFilePath)) {
            if (!LoadDatabase(dbContext)) {
                return false;
            }
            // A file without a table (an empty file, say, or one left by an outside tool) would
            // fail every request on it for good; its other tables and records stay as they are.
            for (const std::string* table : {&kUdidTable, &kPresentTable, &kBoundTable}) {
                // Also false when the lookup itself fails; CREATE TABLE IF NOT EXISTS then leaves
                // an existing table alone. A table added here reaches the file with the next save,
                // as created stays false.
                if (!TableExists(dbContext, *table)) {
                    DM_DATA_LOG(kLogFailure, "Table %s is missing from the database file: created.", table->c_str());
                    dbContext.dbTblName = *table;
                    CreateTable(dbContext);
                }
            }
            return true;
        }
        for (const std::string* table : {&kUdidTable, &kPresentTable, &kBoundTable}) {
            dbContext.dbTblName = *table;
            if (!CreateTable(dbContext)) {
                DM_DATA_LOG(kLogFailure, "Create tblName:%s failed.", table->c_str());
            }
        }
        created = true;
        return true;
    });
    if (!started) {
        return false;
    }
    // The opening cleared dbMatchesFile, so this save is refused if a file has appeared at the
    // path since the check. Its result does not affect the start: the tables serve from memory,
    // and a later change saves them again.
    if (created) {
        // The first save creates the file; it needs the re-start's locks released.
        SaveDatabase(dbContext);
        DM_DATA_LOG(kLogProgress, "Create device table finished.");
    }
    return true;
}

bool DevicePersistence::UnInitClient()
{
    // Nothing is saved or closed; the database stays open in dbContext.
    return true;
}

bool DevicePersistence::UnInitServer()
{
    // Writes out whatever an earlier failed save left in memory only. The database stays open and
    // the server lock stays held until the context is destroyed.
    return SaveDatabase(dbContext);
}

bool DevicePersistence::IsDatabaseFileExist()
{
    // Forms the path afresh instead of reading dbFilePath, so the answer does not depend on an
    // earlier start.
    const std::wstring userName = BasicCommonUtils::GetCurrServerUserName();
    const std::wstring folder = BasicCommonUtils::GetCurrUserDefinePath(userName, kDbFileDirW);
    if (folder.empty()) {
        return false;
    }
    return BasicCommonUtils::CheckFileExist(WideToUtf8(folder) + kDbFileName);
}

void DevicePersistence::UpdateDatabaseFromDisk()
{
    DM_DATA_LOG(kLogProgress, "UpdateDatabaseFromDisk.");
    // The result is dropped: when the load fails, the open database keeps its records. If the file
    // proved damaged, later saves are refused while it exists.
    LoadDatabase(dbContext);
}

int DevicePersistence::SetDevice(const DeviceTableTexts& table, const std::string& keyId, const std::string& deviceInfo)
{
    // The delete and the add are one step: no save and no query may find the key id without
    // its record in between. The save after it is shared with the changes that wait beside it.
    int status = kStatusOk;
    const ChangeOutcome outcome =
        ChangeAndSave(dbContext, [&] { return ReplaceRecords(*this, dbContext, table, keyId, deviceInfo, status); });
    return StatusOf(table, outcome, status);
}

int DevicePersistence::DeleteDevice(const DeviceTableTexts& table, const std::string& keyId)
{
    // Deleting an absent key succeeds and still saves; an empty key id gives kStatusDeleteFailed.
    const ChangeOutcome outcome = ChangeAndSave(dbContext, [&] {
        if (!DeleteDeviceFromDatabase(dbContext, keyId, table.name)) {
            DM_DATA_LOG(kLogFailure, "%s", table.deleteFailed);
            return false;
        }
        return true;
    });
    return StatusOf(table, outcome, kStatusDeleteFailed);
}

int DevicePersistence::GetDevice(const DeviceTableTexts& table, const std::string& keyId, std::string& deviceInfo)
{
    std::vector<std::string> deviceInfoList;
    if (!QueryDeviceFromDatabase(dbContext, deviceInfoList, keyId, table.name, false)) {
        DM_DATA_LOG(kLogFailure, "%s", table.getQueryFailed);
        return kStatusQueryFailed;
    }
    // The query skips rows whose deviceInfo is empty, so a key with only such rows also ends here.
    // The caller's deviceInfo is left untouched.
    if (deviceInfoList.empty()) {
        DM_DATA_LOG(kLogFailure, "%s", table.getNoRecord);
        return kStatusNoRecord;
    }
    // Should a loaded file hold several rows for the key, the last one read wins: "A" then "B"
    // gives "B".
    deviceInfo = deviceInfoList.back();
    return kStatusOk;
}

int DevicePersistence::GetDeviceList(const DeviceTableTexts& table, std::vector<std::string>& deviceInfoList)
{
    // Records are appended without clearing the caller's list. An empty table is a success here,
    // unlike in GetDevice, and the empty key id is not used.
    if (!QueryDeviceFromDatabase(dbContext, deviceInfoList, "", table.name, true)) {
        DM_DATA_LOG(kLogFailure, "%s", table.listQueryFailed);
        return kStatusQueryFailed;
    }
    return kStatusOk;
}

int DevicePersistence::SetBoundDevice(const std::string& keyId, const std::string& deviceInfo)
{
    return SetDevice(*BoundTexts(), keyId, deviceInfo);
}

int DevicePersistence::DeleteBoundDevice(const std::string& keyId)
{
    return DeleteDevice(*BoundTexts(), keyId);
}

int DevicePersistence::GetBoundDevice(const std::string& keyId, std::string& deviceInfo)
{
    return GetDevice(*BoundTexts(), keyId, deviceInfo);
}

int DevicePersistence::GetBoundDeviceList(std::vector<std::string>& deviceInfoList)
{
    return GetDeviceList(*BoundTexts(), deviceInfoList);
}

int DevicePersistence::SetPresentDevice(const std::string& keyId, const std::string& deviceInfo)
{
    return SetDevice(*PresentTexts(), keyId, deviceInfo);
}

int DevicePersistence::DeletePresentDevice(const std::string& keyId)
{
    return DeleteDevice(*PresentTexts(), keyId);
}

int DevicePersistence::GetPresentDevice(const std::string& keyId, std::string& deviceInfo)
{
    return GetDevice(*PresentTexts(), keyId, deviceInfo);
}

int DevicePersistence::GetPresentDeviceList(std::vector<std::string>& deviceInfoList)
{
    return GetDeviceList(*PresentTexts(), deviceInfoList);
}

int DevicePersistence::SetUdidDevice(const std::string& keyId, const std::string& deviceInfo)
{
    return SetDevice(*UdidTexts(), keyId, deviceInfo);
}

int DevicePersistence::DeleteUdidDevice(const std::string& keyId)
{
    return DeleteDevice(*UdidTexts(), keyId);
}

int DevicePersistence::GetUdidDevice(const std::string& keyId, std::string& deviceInfo)
{
    return GetDevice(*UdidTexts(), keyId, deviceInfo);
}

int DevicePersistence::GetUdidDeviceiceInfoList(std::vector<std::string>& deviceInfoList)
{
    return GetDeviceList(*UdidTexts(), deviceInfoList);
}

namespace {

// The single-record query failure says "... device list failed." and the list query failure
// "... device failed.": deliberate, the texts are the ones log readers already match on.
const DeviceTableTexts* BoundTexts()
{
    // Built on the first call and kept for the program's life, so the returned pointer stays
    // valid.
    static const DeviceTableTexts texts {kBoundTable,
                                         "Delete bound device failed.",
                                         "Add bound device failed.",
                                         "Save bound device failed.",
                                         "Get bound device list failed.",
                                         "bound deviceInfoList is empty.",
                                         "Get bound device failed."};
    return &texts;
}

const DeviceTableTexts* PresentTexts()
{
    static const DeviceTableTexts texts {kPresentTable,
                                         "Delete present device failed.",
                                         "Add present device failed.",
                                         "Save present device failed.",
                                         "Get present device list failed.",
                                         "Present deviceInfoList is empty.",
                                         "Get present device failed."};
    return &texts;
}

const DeviceTableTexts* UdidTexts()
{
    // The texts are matched to the struct's fields by position; a new field needs its text at the
    // same place in all three tables.
    static const DeviceTableTexts texts {kUdidTable,
                                         "Delete udid device failed.",
                                         "Add udid device failed.",
                                         "Save udid device failed.",
                                         "Get Udid device list failed.",
                                         "Udid deviceInfoList is empty.",
                                         "Get udid device failed."};
    return &texts;
}

}  // namespace

}  // namespace DM
