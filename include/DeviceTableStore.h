// The SQLite layer beneath the device persistence: one in-memory database per context, its
// device tables, and whole-database copies to and from the database file.
//
// The store knows no file, folder or table name of its own: each operation is handed the
// context that names them and owns the open database. Key ids and device-info texts are always
// bound as statement parameters; only the fixed table names go into statement texts.
//
// Thread-safety: dbMutex guards the context's database. Changes, saves, loads and openings take
// it exclusively, queries share it. Each operation locks by itself, so a sequence of operations
// (delete, add, save) is not atomic. The test for an open database is made under the lock, since
// a start on the host's thread replaces the database while handlers use it.
#pragma once

#include <memory>
#include <shared_mutex>

#include "ReaderWriterLock.h"
#include <sstream>
#include <string>
#include <vector>

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace DM {

struct DeviceDbContext {
    DeviceDbContext();
    ~DeviceDbContext();
    DeviceDbContext(const DeviceDbContext&) = delete;
    DeviceDbContext& operator=(const DeviceDbContext&) = delete;

    std::string keyIdColumn = "keyId";
    std::string dbTblName;
    std::string dbFileName;
    std::string dbFilePath;
    std::wstring dbFileDirW;
    std::unique_ptr<SQLite::Database> dbContentPtr;
    // True once the open database is known to be the file's content or its rightful
    // successor (loaded from it, or saved to it). Until then a save never overwrites an
    // existing file: after a failed load the file holds data that memory does not.
    bool dbMatchesFile = false;
    // Held from the first successful server start to the destruction of the context: one
    // server per database file, so that a second one never saves its stale copy over the
    // first one's changes.
    int serverLockFd = -1;
};

class DeviceTableStore {
public:
    DeviceTableStore() = default;
    DeviceTableStore(const DeviceTableStore&) = delete;
    DeviceTableStore& operator=(const DeviceTableStore&) = delete;

    bool InitClientDatabase(DeviceDbContext& context);
    bool InitServerDatabase(DeviceDbContext& context);
    bool InitDatabase(DeviceDbContext& context);
    bool SaveDatabase(DeviceDbContext& context);
    void SaveDatabaseToFile(DeviceDbContext& context, std::string filePath);
    bool LoadDatabase(DeviceDbContext& context);
    int RenameDatabaseFile(std::wstring srcFilePathW, std::wstring DestFilePathW);
    void DeleteDatabaseFile(std::wstring filePath);
    bool CreateTable(DeviceDbContext& context);
    void AppendTableColumns(std::stringstream& sql);
    bool AddDeviceToDatabase(DeviceDbContext& context, const std::string& deviceInfo, const std::string& keyId,
                             const std::string& dbTblName);
    void AppendInsertColumns(std::stringstream& sql);
    void BindDeviceValues(SQLite::Statement& statement, DeviceDbContext& context, const std::string& deviceInfo,
                          const std::string& keyId);
    bool DeleteDeviceFromDatabase(DeviceDbContext& context, const std::string& keyId, const std::string& dbTblName);
    bool QueryDeviceFromDatabase(DeviceDbContext& context, std::vector<std::string>& deviceInfoList,
                                 const std::string& keyId, const std::string& dbTblName, bool isDeviceInfoList);
    std::string GetDeviceInfoColumn(SQLite::Statement& statement);

protected:
    ReaderWriterLock dbMutex;
};

}  // namespace DM
