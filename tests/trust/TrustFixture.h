// Gives each test its own data folder, a log capture, and a second connection to read the
// trusted-device table directly.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <tuple>
#include <vector>

#include "LogCapture.h"
#include "StoreFixture.h"
#include "TrustDeviceListPersist.h"

class TrustFixture : public StoreFixture {
protected:
    using Row = std::tuple<std::string, std::string, std::string>;

    std::string ListFile() const { return Folder() + "/DeviceList.db"; }

    // Every row of the table in its row order.
    std::vector<Row> Rows() const
    {
        // Opens a fresh connection per call, so it sees committed rows only. Read-only mode makes
        // a missing file throw instead of creating one.
        SQLite::Database db(ListFile(), SQLite::OPEN_READONLY);
        // Without ORDER BY the rows come in SQLite's scan order, which tests rely on when they
        // compare whole vectors.
        SQLite::Statement query(db, "SELECT groupId, deviceId, extInfo FROM T_TRUST_DEVICE_LIST");
        std::vector<Row> rows;
        while (query.executeStep()) {
            rows.emplace_back(query.getColumn(0).getString(), query.getColumn(1).getString(),
                              query.getColumn(2).getString());
        }
        return rows;
    }

    // Bypasses the list's existence test, so a pair can get several rows. The insert names no
    // columns, so its values must follow the table's order: group, device, extra text.
    void AddRawRow(const std::string& group, const std::string& device, const std::string& ext) const
    {
        SQLite::Database db(ListFile(), SQLite::OPEN_READWRITE);
        SQLite::Statement insert(db, "INSERT INTO T_TRUST_DEVICE_LIST VALUES (?,?,?)");
        insert.bind(1, group);
        insert.bind(2, device);
        insert.bind(3, ext);
        insert.exec();
    }

    // The extra text may be left out for lookups and deletes, where only the pair matters.
    static TrustDevice Device(const std::string& group, const std::string& device, const std::string& ext = "")
    {
        TrustDevice entry;
        entry.groupId = group;
        entry.deviceId = device;
        entry.extInfo = ext;
        return entry;
    }

    LogCapture logs;
};
