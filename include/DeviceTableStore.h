// The SQLite layer beneath the device persistence: one in-memory database per context, its
// device tables, and whole-database copies to and from the database file.
//
// The store knows no file, folder or table name of its own: each operation is handed the
// context that names them and owns the open database. Key ids and device-info texts are always
// bound as statement parameters; only the fixed table names go into statement texts.
//
// Thread-safety: dbMutex guards the context's database. Changes, loads and openings take it
// exclusively, queries share it. A save holds it only while it copies the pages in memory and
// writes the file outside it, so queries never wait for a disk. A caller that needs
// several changes to be one step (a set's delete and add) holds dbMutex exclusively across them;
// each operation inside takes it again. Saves of changes that wait at the same time are shared
// (SaveQueue): a save answers only the changes it holds, once they are on disk. The test for an
// open database is made under the lock, since a start on the host's thread replaces the
// database while handlers use it.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ReaderWriterLock.h"
#include "unique_fd/UniqueFd.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace DM {

class KeptSnapshot;
class SaveQueue;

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
    // Read and written under the save queue's file lock.
    bool dbMatchesFile = false;
    // Changes of the open database so far, counted under dbMutex; a save holds the changes up
    // to the count it read.
    std::uint64_t changeCount = 0;
    std::unique_ptr<SaveQueue> saveQueue;
    // The copy that saves write to the file, kept between them; used under the save queue's
    // file lock only.
    std::unique_ptr<KeptSnapshot> keptSnapshot;
    // Held from the first successful server start to the destruction of the context: one
    // server per database file, so that a second one never saves its stale copy over the
    // first one's changes.
    sysfd::UniqueFd serverLockFd;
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
    // Whether the open database holds a table of this name; false also without a database.
    bool TableExists(DeviceDbContext& context, const std::string& dbTblName);

protected:
    ReaderWriterLock dbMutex;

private:
    // Refreshes `snapshot` to a copy of the open database and returns it (null without a
    // database), with the count of the changes it holds.
    SQLite::Database* SnapshotOf(DeviceDbContext& context, KeptSnapshot& snapshot, std::uint64_t& covered);
};

}  // namespace DM
