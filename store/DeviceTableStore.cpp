#include "DeviceTableStore.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "BasicCommonUtils.h"
#include "DatabaseCopy.h"
#include "DatabaseLock.h"
#include "DeviceDbState.h"
#include "KeptSnapshot.h"
#include "PrivateFiles.h"
#include "SaveQueue.h"
#include "StoreTestHooks.h"
#include "DmLog.h"
#include "TextConversion.h"
#include "WinFile.h"

namespace DM {

namespace {

constexpr int kFileLooks = 10;
constexpr int kLookPauseMs = 5;

// The database file in the user's folder (made first, and made owner-only, when asked): the
// folder followed directly by the file name. Empty when the folder cannot be formed, made or
// converted.
std::string DatabaseFilePath(const std::wstring& userName, const DeviceDbContext& context, bool makeFolder)
{
    std::wstring folder = BasicCommonUtils::GetCurrUserDefinePath(userName, context.dbFileDirW);
    if (folder.empty()) {
        return "";
    }
    errno = 0;
    if (makeFolder && !BasicCommonUtils::CreateDir(folder)) {
        const int error = errno;
        DM_DATA_LOG(kLogFailure, "Database folder cannot be made: %s: %s", WideToUtf8(folder).c_str(),
                    error != 0 ? std::strerror(error) : "not a folder");
        return "";
    }
    const std::string folderUtf8 = WideToUtf8(folder);
    if (folderUtf8.empty()) {
        return "";
    }
    if (makeFolder) {
        MakeFolderPrivate(folderUtf8);
    }
    return folderUtf8 + context.dbFileName;
}

// A save or a load needs an open database and a file path; says which is missing.
bool HasFileAndDatabase(const DeviceDbContext& context)
{
    if (!context.dbContentPtr) {
        DM_DATA_LOG(kLogFailure, "dbContentPtr is nullptr.");
        return false;
    }
    if (context.dbFilePath.empty()) {
        DM_DATA_LOG(kLogFailure, "param is empty, dbFilePath: %s", context.dbFilePath.c_str());
        return false;
    }
    return true;
}

void LogFilePath(const std::string& filePath)
{
    DM_DATA_LOG(kLogDetail, "dbFilePath: %s", filePath.c_str());
}

// Waits, with dbMutex held as `lock` holds it (and so released while it waits), until no
// re-start of another thread is under way: a change or a save that comes during a re-start is
// made after it. The re-start's own thread passes, and so does a thread that holds dbMutex
// already (no re-start can have begun since it took it).
template <typename Lock>
void WaitOutRestart(DeviceDbState& state, Lock& lock)
{
    const std::thread::id self = std::this_thread::get_id();
    const auto mayGoOn = [&state, self] {
        const std::thread::id restarter = state.restarter.load();
        return restarter == std::thread::id() || restarter == self;
    };
    while (!mayGoOn()) {
        lock.unlock();
        {
            std::unique_lock<std::mutex> gate(state.gateMutex);
            state.restartEnded.wait(gate, mayGoOn);
        }
        lock.lock();
    }
}

// dbMutex held exclusively for one step that may change the database, made after any re-start
// under way; the step is counted when it ends, while the lock is still held.
class ChangeStep {
public:
    ChangeStep(ReaderWriterLock& mutex, DeviceDbState& state) : lock_(mutex), state_(state)
    {
        WaitOutRestart(state_, lock_);
    }
    ~ChangeStep() { ++state_.changeCount; }
    ChangeStep(const ChangeStep&) = delete;
    ChangeStep& operator=(const ChangeStep&) = delete;

private:
    std::unique_lock<ReaderWriterLock> lock_;
    DeviceDbState& state_;
};

// The end of a re-start that holds both locks: changes held back meanwhile go on.
class RestartEnd {
public:
    RestartEnd(DeviceDbState& state, std::unique_lock<ReaderWriterLock>& lock) : state_(state), lock_(lock) {}
    ~RestartEnd()
    {
        state_.restarter.store(std::thread::id());
        lock_.unlock();
        // Under the gate's mutex: no waiter is between its look and its wait as it is woken.
        const std::lock_guard<std::mutex> gate(state_.gateMutex);
        state_.restartEnded.notify_all();
    }
    RestartEnd(const RestartEnd&) = delete;
    RestartEnd& operator=(const RestartEnd&) = delete;

private:
    DeviceDbState& state_;
    std::unique_lock<ReaderWriterLock>& lock_;
};

// The connection settings of every in-memory database of the store.
void ConfigureMemoryDatabase(SQLite::Database& database)
{
    SQLite::Transaction transaction(database);
    database.exec("PRAGMA SQLITE_CONFIG_MEMSTATUS = 0");
    database.exec("PRAGMA auto_vacuum = 0");
    database.exec("PRAGMA cache_size = 10000");
    transaction.commit();
}

std::unique_ptr<SQLite::Database> OpenMemoryDatabase()
{
    auto database = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0);
    ConfigureMemoryDatabase(*database);
    return database;
}

// SQLite's first complaint about a database's pages and records, on one line; empty when it
// finds none. The quick check reads every page once, without comparing indexes to their tables.
std::string FirstComplaint(SQLite::Database& database)
{
    std::string complaint;
    try {
        SQLite::Statement check(database, "PRAGMA quick_check(1)");
        if (!check.executeStep()) {
            return "the check gave no answer";
        }
        complaint = check.getColumn(0).getString();
        if (complaint == "ok") {
            return std::string();
        }
    } catch (const std::exception& e) {
        complaint = e.what();
    }
    // The complaint about a database's pages comes under a heading that names the database, on
    // a line of its own; the log line carries what follows it.
    const std::string heading = "*** in database main ***";
    if (complaint.compare(0, heading.size(), heading) == 0) {
        const std::string rest = complaint.substr(heading.size());
        const auto first = rest.find_first_not_of(" \r\n");
        if (first != std::string::npos) {
            complaint = rest.substr(first);
        }
    }
    for (char& c : complaint) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    while (!complaint.empty() && complaint.back() == ' ') {
        complaint.pop_back();
    }
    return complaint.empty() ? "the check named no damage" : complaint;
}

// A copy that failed because the file holds no sound database (not one at all, or damaged),
// as opposed to one that could not reach it.
bool IsDamage(int errorCode)
{
    const int primary = errorCode & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// A server start waits this long at most for a client's change that holds the file's lock.
constexpr auto kClientChangeWait = std::chrono::seconds(5);
// A client's change waits this long at most for the file's lock.
constexpr auto kClientLockWait = std::chrono::seconds(1);

std::string LockPathOf(const std::string& filePath)
{
    return filePath + ".lock";
}

// True when the lock was taken; otherwise logs why not.
bool LockTaken(LockOutcome outcome, const std::string& filePath, int error)
{
    const std::string lockPath = LockPathOf(filePath);
    switch (outcome) {
        case LockOutcome::Held:
            return true;
        case LockOutcome::Served:
            DM_DATA_LOG(kLogFailure, "Database is served by another process: %s", filePath.c_str());
            break;
        case LockOutcome::Busy:
            DM_DATA_LOG(kLogFailure, "Database is being changed by another process: %s", filePath.c_str());
            break;
        case LockOutcome::Failed:
            DM_DATA_LOG(kLogFailure, "Database lock cannot be taken: %s: %s", lockPath.c_str(), std::strerror(error));
            break;
    }
    return false;
}

// Takes the server's lock of the database file (a lock file beside it), once per context.
bool HoldServerLock(DeviceDbState& state, const std::string& filePath)
{
    if (state.serverLockFd.Valid()) {
        return true;
    }
    const std::string lockPath = LockPathOf(filePath);
    int error = 0;
    sysfd::UniqueFd fd = OpenDatabaseLock(lockPath, error);
    if (!fd.Valid()) {
        DM_DATA_LOG(kLogFailure, "Database lock cannot be opened: %s: %s", lockPath.c_str(), std::strerror(error));
        return false;
    }
    if (!LockTaken(TakeServerLock(fd.Get(), kClientChangeWait, error), filePath, error)) {
        return false;
    }
    state.serverLockFd = std::move(fd);
    return true;
}

// Writes a copy of the database into the file at filePath: over the file that is there, or as a
// new one written aside and renamed into place.
void WriteDatabaseFile(SQLite::Database& snapshot, const std::string& filePath)
{
    if (BasicCommonUtils::CheckFileExist(filePath)) {
        CopyDatabase(snapshot, filePath, CopyDirection::Save);
    } else if (!NothingAt(filePath)) {
        // A link whose file is missing (it may come back) or something that is no file: a new
        // file renamed into place would replace it and orphan what it names.
        DM_DATA_LOG(kLogFailure, "Database file %s is a link to a missing file or no file: not replaced.",
                    filePath.c_str());
        throw SQLite::Exception("the database file's name is taken by something that is no file", SQLITE_CANTOPEN);
    } else {
        CreateDatabaseFile(snapshot, filePath);
    }
}

}  // namespace

DeviceDbContext::DeviceDbContext() : storeState(std::make_unique<DeviceDbState>()) {}

DeviceDbContext::~DeviceDbContext()
{
    // The database closes before the lock goes, so no other server loads the file while it is open here.
    dbContentPtr.reset();
    storeState.reset();
}

DeviceDbState& DeviceTableStore::StateOf(DeviceDbContext& context)
{
    return *context.storeState;
}

bool DeviceTableStore::Restart(DeviceDbContext& context, const std::function<bool()>& replace)
{
    DeviceDbState& state = StateOf(context);
    const std::thread::id self = std::this_thread::get_id();
    if (state.restarter.load() == self) {
        return replace();  // part of this thread's re-start, whose locks it holds
    }
    std::lock_guard<std::mutex> one(state.restartMutex);
    for (;;) {
        std::unique_lock<std::mutex> file(state.saveQueue.FileMutex());
        std::unique_lock<ReaderWriterLock> lock(dbMutex);
        // From here every change and save that comes waits until the re-start has ended.
        state.restarter.store(self);
        if (!state.saveQueue.HasWaiters()) {
            const RestartEnd end(state, lock);
            return replace();
        }
        // Changes made before the re-start wait for their save: it comes first, with both locks
        // released (a save takes them), and answers them as any save does, this one's count
        // being past theirs. None can enlist meanwhile, so the next look finds the queue empty.
        SaveTicket ticket;
        const std::string filePath = context.dbFilePath;
        state.saveQueue.Enlist(ticket, state.changeCount);
        lock.unlock();
        file.unlock();
        StoreTestHooks::Reach(StoreTestHooks::Moment::RestartSavesFirst);
        SaveEnlisted(context, ticket, filePath);
    }
}

bool DeviceTableStore::InitClientDatabase(DeviceDbContext& context)
{
    DM_DATA_LOG(kLogProgress, "Init client database.");
    return Restart(context, [this, &context] {
        ChangeStep step(dbMutex, StateOf(context));
        if (context.dbContentPtr) {
            DM_DATA_LOG(kLogProgress, "Client database is ready.");
            return true;
        }
        const std::string filePath = DatabaseFilePath(BasicCommonUtils::GetCurrClientUserName(), context, false);
        if (filePath.empty()) {
            return false;
        }
        context.dbFilePath = filePath;
        LogFilePath(context.dbFilePath);
        const bool opened = InitDatabase(context);
        StateOf(context).clientCopy.store(opened);
        return opened;
    });
}

bool DeviceTableStore::InitServerDatabase(DeviceDbContext& context)
{
    DM_DATA_LOG(kLogProgress, "Init Server database.");
    return Restart(context, [this, &context] {
        DeviceDbState& state = StateOf(context);
        ChangeStep step(dbMutex, state);
        const std::wstring userName = BasicCommonUtils::GetCurrServerUserName();
        if (userName.empty()) {
            return false;
        }
        const std::string filePath = DatabaseFilePath(userName, context, true);
        if (filePath.empty() || !HoldServerLock(state, filePath)) {
            return false;
        }
        // Files from before the store made its files owner-only lose wider rights before SQLite
        // opens them.
        MakeDatabaseFilesPrivate(filePath);
        state.clientCopy.store(false);
        context.dbFilePath = filePath;
        LogFilePath(context.dbFilePath);
        return InitDatabase(context);
    });
}

bool DeviceTableStore::InitDatabase(DeviceDbContext& context)
{
    DM_DATA_LOG(kLogProgress, "Init database.");
    if (context.dbContentPtr) {
        context.dbContentPtr.reset();
        DM_DATA_LOG(kLogProgress, "dbContentPtr is not nullptr.");
    }
    StateOf(context).dbMatchesFile = false;
    try {
        context.dbContentPtr =
            std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0);
        if (!context.dbContentPtr) {
            DM_DATA_LOG(kLogFailure, "dbContentPtr is nullptr.");
            return false;
        }
        ConfigureMemoryDatabase(*context.dbContentPtr);
        DM_DATA_LOG(kLogProgress, "Init database dbFileName:%s success.", context.dbFileName.c_str());
        return true;
    } catch (const std::exception& e) {
        DM_DATA_LOG(kLogFailure, "Init database dbFileName:%s failed:%d", context.dbFileName.c_str(), ErrorCodeOf(e));
        return false;
    }
}

bool DeviceTableStore::SaveDatabase(DeviceDbContext& context)
{
    DeviceDbState& state = StateOf(context);
    SaveTicket ticket;
    std::string filePath;
    {
        std::shared_lock<ReaderWriterLock> lock(dbMutex);
        WaitOutRestart(state, lock);
        if (!HasFileAndDatabase(context)) {
            return false;
        }
        filePath = context.dbFilePath;
        state.saveQueue.Enlist(ticket, state.changeCount);
    }
    return SaveEnlisted(context, ticket, filePath);
}

ChangeOutcome DeviceTableStore::ChangeAndSave(DeviceDbContext& context, const std::function<bool()>& change)
{
    if (StateOf(context).clientCopy.load()) {
        return ClientChangeAndSave(context, change);
    }
    return ChangeAndSaveHere(context, change);
}

ChangeOutcome DeviceTableStore::ClientChangeAndSave(DeviceDbContext& context, const std::function<bool()>& change)
{
    DeviceDbState& state = StateOf(context);
    std::string filePath;
    {
        std::shared_lock<ReaderWriterLock> lock(dbMutex);
        WaitOutRestart(state, lock);
        filePath = context.dbFilePath;
    }
    if (filePath.empty()) {
        return ChangeAndSaveHere(context, change);  // fails as any change without a file does
    }
    // A client's copy may be older than the file: saved as it is, it would take back what the
    // server, or another client, wrote since. The change is made on a fresh load instead, with
    // the file's lock held from the load to the end of its save.
    int error = 0;
    const sysfd::UniqueFd lock = OpenDatabaseLock(LockPathOf(filePath), error);
    if (!lock.Valid()) {
        DM_DATA_LOG(kLogFailure, "Database lock cannot be opened: %s: %s", LockPathOf(filePath).c_str(),
                    std::strerror(error));
        return ChangeOutcome::Refused;
    }
    if (!LockTaken(TakeClientLock(lock.Get(), kClientLockWait, error), filePath, error)) {
        return ChangeOutcome::Refused;
    }
    if (BasicCommonUtils::CheckFileExist(filePath) && !LoadDatabase(context)) {
        return ChangeOutcome::Refused;  // the load said why
    }
    return ChangeAndSaveHere(context, change);
}

ChangeOutcome DeviceTableStore::ChangeAndSaveHere(DeviceDbContext& context, const std::function<bool()>& change)
{
    DeviceDbState& state = StateOf(context);
    SaveTicket ticket;
    std::string filePath;
    {
        std::unique_lock<ReaderWriterLock> step(dbMutex);
        WaitOutRestart(state, step);
        if (!change()) {
            return ChangeOutcome::NotMade;
        }
        if (!HasFileAndDatabase(context)) {
            return ChangeOutcome::SaveFailed;
        }
        filePath = context.dbFilePath;
        // Enlisted with its own count before the step ends: a re-start that comes next finds it
        // waiting and saves it first.
        state.saveQueue.Enlist(ticket, state.changeCount);
    }
    // Changes already queued for the database land first: this one may start the next save, and
    // a save started at once would carry this change alone, the others waiting for one more.
    {
        const std::shared_lock<ReaderWriterLock> landed(dbMutex);
    }
    StoreTestHooks::Reach(StoreTestHooks::Moment::ChangeQueued);
    return SaveEnlisted(context, ticket, filePath) ? ChangeOutcome::Saved : ChangeOutcome::SaveFailed;
}

bool DeviceTableStore::SaveEnlisted(DeviceDbContext& context, SaveTicket& ticket, const std::string& filePath)
{
    DeviceDbState& state = StateOf(context);
    // Runs under the queue's file lock, which every opening and load takes too: the database,
    // its path and dbMatchesFile stay as they are while it runs.
    const auto save = [this, &context, &state](std::uint64_t& covered) {
        if (!state.dbMatchesFile && BasicCommonUtils::CheckFileExist(context.dbFilePath)) {
            return SaveQueue::Result {SaveQueue::Outcome::Refused, 0, {}};
        }
        try {
            if (SQLite::Database* snapshot = SnapshotOf(context, state.keptSnapshot, covered)) {
                WriteDatabaseFile(*snapshot, context.dbFilePath);
            }
            state.dbMatchesFile = true;
            return SaveQueue::Result {SaveQueue::Outcome::Saved, 0, {}};
        } catch (const std::exception& e) {
            return SaveQueue::Result {SaveQueue::Outcome::Failed, ErrorCodeOf(e), e.what()};
        }
    };
    const SaveQueue::Result result = state.saveQueue.Await(
        ticket, [&filePath] { LogFilePath(filePath); }, save);
    switch (result.outcome) {
        case SaveQueue::Outcome::Saved:
            DM_DATA_LOG(kLogProgress, "Save database success.");
            return true;
        case SaveQueue::Outcome::Refused:
            DM_DATA_LOG(kLogFailure, "Save database refused, the file was not loaded: %s", filePath.c_str());
            return false;
        case SaveQueue::Outcome::Failed:
            break;
    }
    DM_DATA_LOG(kLogFailure, "Save database failed: %d", result.errorCode);
    DM_DATA_LOG(kLogFailure, "Save of database file %s failed: %s", filePath.c_str(),
                result.errorText.empty() ? "the save ended early" : result.errorText.c_str());
    return false;
}

void DeviceTableStore::SaveDatabaseToFile(DeviceDbContext& context, std::string filePath)
{
    // Not under the file lock, so not with the saves' kept copy: a copy of its own.
    KeptSnapshot once;
    std::uint64_t covered = 0;
    if (SQLite::Database* snapshot = SnapshotOf(context, once, covered)) {
        WriteDatabaseFile(*snapshot, filePath);
    }
}

SQLite::Database* DeviceTableStore::SnapshotOf(DeviceDbContext& context, KeptSnapshot& snapshot, std::uint64_t& covered)
{
    // Exclusive, though it only reads: no query may run on the connection beside the page copy
    // (a copy taken beside one has copied zeroed pages and damaged the page cache). It lasts as
    // long as a copy of the pages in memory, into pages the kept snapshot holds already.
    std::unique_lock<ReaderWriterLock> lock(dbMutex);
    covered = StateOf(context).changeCount;
    return context.dbContentPtr ? &snapshot.Refresh(*context.dbContentPtr) : nullptr;
}

bool DeviceTableStore::LoadDatabase(DeviceDbContext& context)
{
    return Restart(context, [this, &context] {
        DeviceDbState& state = StateOf(context);
        ChangeStep step(dbMutex, state);
        if (!HasFileAndDatabase(context)) {
            return false;
        }
        LogFilePath(context.dbFilePath);
        try {
            for (int loadTimes = 0; loadTimes < kFileLooks; ++loadTimes) {
                if (BasicCommonUtils::CheckFileExist(context.dbFilePath)) {
                    // Into a scratch database first: the open one is replaced only by a whole file.
                    // A damaged one stays as it is, memory never to be saved over it.
                    auto scratch = OpenMemoryDatabase();
                    CopyDatabase(*scratch, context.dbFilePath, CopyDirection::Load);
                    const std::string complaint = FirstComplaint(*scratch);
                    if (!complaint.empty()) {
                        state.dbMatchesFile = false;
                        DM_DATA_LOG(kLogFailure, "Load database failed: %d", SQLITE_CORRUPT);
                        DM_DATA_LOG(kLogFailure, "Database file %s is damaged: %s", context.dbFilePath.c_str(),
                                    complaint.c_str());
                        return false;
                    }
                    context.dbContentPtr = std::move(scratch);
                    state.dbMatchesFile = true;
                    DM_DATA_LOG(kLogProgress, "Load database success, loadTimes: %d", loadTimes);
                    return true;
                }
                DM_DATA_LOG(kLogFailure, "Load database failed, loadTimes: %d", loadTimes);
                Sleep(kLookPauseMs);
            }
        } catch (const std::exception& e) {
            const int errorCode = ErrorCodeOf(e);
            DM_DATA_LOG(kLogFailure, "Load database failed: %d", errorCode);
            if (IsDamage(errorCode)) {
                state.dbMatchesFile = false;
                DM_DATA_LOG(kLogFailure, "Database file %s is damaged: %s", context.dbFilePath.c_str(), e.what());
            } else {
                DM_DATA_LOG(kLogFailure, "Load of database file %s failed: %s", context.dbFilePath.c_str(), e.what());
            }
            return false;
        }
        DM_DATA_LOG(kLogFailure, "Database file is no exist.");
        return false;
    });
}

int DeviceTableStore::RenameDatabaseFile(std::wstring srcFilePathW, std::wstring DestFilePathW)
{
    for (int renameTimes = 0; renameTimes < kFileLooks; ++renameTimes) {
        DeleteDatabaseFile(DestFilePathW);
        const BOOL moved = MoveFileW(srcFilePathW.c_str(), DestFilePathW.c_str());
        if (moved != 0) {
            DM_DATA_LOG(kLogProgress, "Rename database file success, renameTimes: %d", renameTimes);
            return moved;
        }
        DM_DATA_LOG(kLogDetail, "srcFilePathW: %s", WideToUtf8(srcFilePathW).c_str());
        DM_DATA_LOG(kLogDetail, "DestFilePathW: %s", WideToUtf8(DestFilePathW).c_str());
        DM_DATA_LOG(kLogFailure, "Rename database file failed, renameTimes:%d, error:%d", renameTimes,
                    static_cast<int>(GetLastError()));
        Sleep(kLookPauseMs);
    }
    DM_DATA_LOG(kLogFailure, "Rename database file failed.");
    return 0;
}

void DeviceTableStore::DeleteDatabaseFile(std::wstring filePath)
{
    const std::string pathUtf8 = WideToUtf8(filePath);
    if (!BasicCommonUtils::CheckFileExist(pathUtf8)) {
        return;
    }
    const BOOL deleted = DeleteFileW(filePath.c_str());
    if (deleted == 0) {
        DM_DATA_LOG(kLogFailure, "delete database file: %s failed, ret:%d, error:%d", pathUtf8.c_str(), deleted,
                    static_cast<int>(GetLastError()));
    }
}

bool DeviceTableStore::CreateTable(DeviceDbContext& context)
{
    ChangeStep step(dbMutex, StateOf(context));
    if (!context.dbContentPtr) {
        DM_DATA_LOG(kLogFailure, "dbContentPtr is nullptr.");
        return false;
    }
    if (context.dbTblName.empty()) {
        DM_DATA_LOG(kLogFailure, "param is empty, dbTblName: %s", context.dbTblName.c_str());
        return false;
    }
    try {
        SQLite::Transaction transaction(*context.dbContentPtr);
        std::stringstream sql;
        sql << "CREATE TABLE IF NOT EXISTS " << context.dbTblName;
        AppendTableColumns(sql);
        SQLite::Statement statement(*context.dbContentPtr, sql.str());
        statement.exec();
        statement.reset();
        transaction.commit();
        DM_DATA_LOG(kLogProgress, "Create dbTblName:%s success.", context.dbTblName.c_str());
        return true;
    } catch (const std::exception& e) {
        DM_DATA_LOG(kLogFailure, "Create dbTblName:%s failed:%d", context.dbTblName.c_str(), ErrorCodeOf(e));
        return false;
    }
}

void DeviceTableStore::AppendTableColumns(std::stringstream& sql)
{
    sql << "(id INTEGER PRIMARY KEY AUTOINCREMENT, "
        << "keyId TEXT NOT NULL, "
        << "deviceInfo TEXT NOT NULL);";
}

bool DeviceTableStore::AddDeviceToDatabase(DeviceDbContext& context, const std::string& deviceInfo,
                                           const std::string& keyId, const std::string& dbTblName)
{
    ChangeStep step(dbMutex, StateOf(context));
    if (!context.dbContentPtr) {
        DM_DATA_LOG(kLogFailure, "dbContentPtr is nullptr.");
        return false;
    }
    if (dbTblName.empty() || keyId.empty() || deviceInfo.empty()) {
        DM_DATA_LOG(kLogFailure, "param is empty, dbTblName:%s, keyId:%s, deviceInfo:%s", dbTblName.c_str(),
                    keyId.c_str(), deviceInfo.c_str());
        return false;
    }
    try {
        std::stringstream sql;
        sql << "INSERT INTO " << dbTblName;
        AppendInsertColumns(sql);
        SQLite::Statement statement(*context.dbContentPtr, sql.str());
        BindDeviceValues(statement, context, deviceInfo, keyId);
        statement.exec();
        statement.reset();
        DM_DATA_LOG(kLogProgress, "Add dbTblName: %s success.", dbTblName.c_str());
        return true;
    } catch (const std::exception& e) {
        DM_DATA_LOG(kLogFailure, "Add dbTblName:%s failed:%d", dbTblName.c_str(), ErrorCodeOf(e));
        return false;
    }
}

void DeviceTableStore::AppendInsertColumns(std::stringstream& sql)
{
    sql << " (keyId, deviceInfo) "
        << "VALUES(? , ?)";
}

void DeviceTableStore::BindDeviceValues(SQLite::Statement& statement, DeviceDbContext& context,
                                        const std::string& deviceInfo, const std::string& keyId)
{
    statement.bind(1, keyId);
    statement.bind(2, deviceInfo);
}

bool DeviceTableStore::DeleteDeviceFromDatabase(DeviceDbContext& context, const std::string& keyId,
                                                const std::string& dbTblName)
{
    ChangeStep step(dbMutex, StateOf(context));
    if (!context.dbContentPtr) {
        DM_DATA_LOG(kLogFailure, "dbContentPtr is nullptr.");
        return false;
    }
    if (dbTblName.empty() || keyId.empty()) {
        DM_DATA_LOG(kLogFailure, "param is empty, dbTblName:%s, keyId:%s", dbTblName.c_str(), keyId.c_str());
        return false;
    }
    try {
        SQLite::Statement statement(*context.dbContentPtr, "DELETE FROM " + dbTblName + " WHERE keyId = ?");
        statement.bind(1, keyId);
        if (statement.exec() == 0) {
            DM_DATA_LOG(kLogProgress, "Delete item 0.");
        }
        statement.reset();
        DM_DATA_LOG(kLogProgress, "Delete dbTblName:%s success.", dbTblName.c_str());
        return true;
    } catch (const std::exception& e) {
        DM_DATA_LOG(kLogFailure, "Delete dbTblName:%s failed:%d", dbTblName.c_str(), ErrorCodeOf(e));
        return false;
    }
}

bool DeviceTableStore::QueryDeviceFromDatabase(DeviceDbContext& context, std::vector<std::string>& deviceInfoList,
                                               const std::string& keyId, const std::string& dbTblName,
                                               bool isDeviceInfoList)
{
    std::shared_lock<ReaderWriterLock> lock(dbMutex);
    if (!context.dbContentPtr) {
        DM_DATA_LOG(kLogFailure, "dbContentPtr is nullptr.");
        return false;
    }
    if (dbTblName.empty()) {
        DM_DATA_LOG(kLogFailure, "param is empty, dbTblName:%s, isDeviceInfoList(bool):%d, keyId: %s",
                    dbTblName.c_str(), isDeviceInfoList ? 1 : 0, keyId.c_str());
        return false;
    }
    try {
        const std::string sql =
            isDeviceInfoList ? "SELECT * FROM " + dbTblName + ";" : "SELECT * FROM " + dbTblName + " WHERE keyId = ?;";
        SQLite::Statement statement(*context.dbContentPtr, sql);
        if (!isDeviceInfoList) {
            statement.bind(1, keyId);
        }
        while (statement.executeStep()) {
            std::string deviceInfo = GetDeviceInfoColumn(statement);
            if (!deviceInfo.empty()) {
                deviceInfoList.push_back(std::move(deviceInfo));
            }
        }
        DM_DATA_LOG(kLogProgress, "Query dbTblName: %s success.", dbTblName.c_str());
        return true;
    } catch (const std::exception& e) {
        DM_DATA_LOG(kLogFailure, "Query dbTblName:%s failed:%d", dbTblName.c_str(), ErrorCodeOf(e));
        return false;
    }
}

std::string DeviceTableStore::GetDeviceInfoColumn(SQLite::Statement& statement)
{
    return statement.getColumn("deviceInfo").getString();
}

bool DeviceTableStore::TableExists(DeviceDbContext& context, const std::string& dbTblName)
{
    std::shared_lock<ReaderWriterLock> lock(dbMutex);
    if (!context.dbContentPtr) {
        return false;
    }
    try {
        SQLite::Statement statement(*context.dbContentPtr,
                                    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
        statement.bind(1, dbTblName);
        return statement.executeStep();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace DM
