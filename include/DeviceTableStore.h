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
// several changes to be one step (a set's delete and add) makes them in ChangeAndSave, which
// holds dbMutex exclusively across them; each operation inside takes it again. Saves of
// changes that wait at the same time are shared: a save answers only the changes it holds,
// once they are on disk. An opening or load that replaces the database is a re-start: it waits
// until the changes made before it, whose callers still wait, are saved, and no change comes
// between its fresh database and its load. The test for an open database is made under the
// lock, since a start on the host's thread replaces the database while handlers use it.
//
// The header stands alone (system headers only): what the store keeps for itself in a context
// is known here by name only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ReaderWriterLock.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace DM {

class DeviceDbState;
class KeptSnapshot;
class SaveTicket;

// What became of a change made with its save (DeviceTableStore::ChangeAndSave). Refused: a
// client's change that was not made because another process writes the file.
enum class ChangeOutcome { NotMade, Saved, SaveFailed, Refused };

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

private:
    friend class DeviceTableStore;
    // The save queue, the server's lock of the file, the change count and whether the database
    // is the file's content: the store's alone.
    std::unique_ptr<DeviceDbState> storeState;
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
    // Runs `replace` as a re-start of the context's database: with the file lock and dbMutex
    // held throughout, after a save of the changes whose callers wait (made with both locks
    // released; those callers take its result), and with every change that comes meanwhile held
    // back until it ends. Openings and loads run as one on their own; inside one they join it.
    // `replace` saves nothing itself: a save needs both locks free.
    bool Restart(DeviceDbContext& context, const std::function<bool()>& replace);

    // Runs `change` as one step: dbMutex held exclusively throughout, never beside a re-start.
    // When it returns true the change is counted and queued for a save before the step ends,
    // and the call returns once a save that holds it has ended. On a client's copy the step
    // runs under the file's lock, on a fresh load of the file, or is refused while a server
    // holds the file.
    ChangeOutcome ChangeAndSave(DeviceDbContext& context, const std::function<bool()>& change);

    ReaderWriterLock dbMutex;

private:
    static DeviceDbState& StateOf(DeviceDbContext& context);
    // ChangeAndSave on this process's own copy, with no lock of the file beyond its own.
    ChangeOutcome ChangeAndSaveHere(DeviceDbContext& context, const std::function<bool()>& change);
    // ChangeAndSave on a client's copy: under the file's lock, after a reload of the file.
    ChangeOutcome ClientChangeAndSave(DeviceDbContext& context, const std::function<bool()>& change);
    // Waits for a save that holds the change counted in `ticket`, writing it when none is
    // under way; `filePath` is the database file's path as the ticket was enlisted.
    bool SaveEnlisted(DeviceDbContext& context, SaveTicket& ticket, const std::string& filePath);
    // Refreshes `snapshot` to a copy of the open database and returns it (null without a
    // database), with the count of the changes it holds.
    SQLite::Database* SnapshotOf(DeviceDbContext& context, KeptSnapshot& snapshot, std::uint64_t& covered);
};

}  // namespace DM
