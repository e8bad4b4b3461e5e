/*
 * Builds full paired-device records from an index and a revision, dumps them as JSON and can save
 * a set of them as an SQLite file. MakeRecord is the source of every id and text: it seeds a
 * generator from the index and draws from it in a fixed order, so results of separate calls match.
 * RecordsOf keeps each finished set in a static map behind a mutex, and WriteDeviceDatabaseFile
 * copies a set to disk by way of an in-memory database.
 */
#include "DeviceRecords.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "DeviceInfoJson.h"

namespace {

// A base64 RSA-1024 public key (DER) is this long; it is the bulk of a real record.
constexpr size_t kPublicKeyChars = 216;

// MakeRecord picks from this list with index % 8, so the modulus must change along with the number
// of entries.
const char* const kOwners[] = {"Lena", "Tomas", "Aiko", "Ravi", "Marta", "Jonas", "Ines", "Kofi"};
// kModels and kModelNames are read with the same index % 4, so entry n of one belongs to entry n
// of the other.
const char* const kModels[] = {"QRX-AL10", "QRX-NX20", "QRP-W09", "QRT-L29"};
const char* const kModelNames[] = {"Qorix Phone 12", "Qorix Phone 12 Pro", "Qorix Pad 11", "Qorix Tab S"};

// Spends one draw per digit and uses its low four bits. Changing a length therefore shifts every
// value drawn afterwards from the same generator.
std::string Hex(std::mt19937_64& random, size_t digits)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digits);
    for (size_t i = 0; i < digits; ++i) {
        text.push_back(kDigits[random() & 0xF]);
    }
    return text;
}

// The fixed prefix has 38 characters, so a request for 216 adds 178 drawn ones. The final resize
// matters only for requests shorter than the prefix, which it cuts.
std::string Base64(std::mt19937_64& random, size_t chars)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text = "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQ";
    while (text.size() < chars) {
        text.push_back(kAlphabet[random() & 0x3F]);
    }
    text.resize(chars);
    return text;
}

// Widens byte by byte, which is right for ASCII text only.
std::wstring Wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// Writes the low 48 bits, highest octet first: 0xA4C3F0000001 becomes "A4:C3:F0:00:00:01". Higher
// bits are ignored.
std::string MacText(uint64_t mac)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 40; shift >= 0; shift -= 8) {
        const auto octet = static_cast<unsigned>((mac >> shift) & 0xFF);
        if (!text.empty()) {
            text.push_back(':');
        }
        text.push_back(kDigits[octet >> 4]);
        text.push_back(kDigits[octet & 0xF]);
    }
    return text;
}

PairedDeviceInfo MakeRecord(size_t index, int revision)
{
    // The revision is left out of the seed, so every revision of a device keeps its id, address
    // and key. The standard fixes this engine's output, and the helpers mask raw draws instead of
    // using distributions, whose results may differ between libraries.
    std::mt19937_64 random(0x5eed0000ULL + index);
    const size_t kind = index % 4;
    // The upper three octets are fixed and the lower three are drawn. This is the first draw; the
    // summary, device id, UUID and public key follow. Reordering them would change the ids and
    // texts of all records.
    const uint64_t mac = 0xA4C3F0000000ULL | (random() & 0xFFFFFFULL);

    PairedDeviceInfo info;
    info.devType = static_cast<int32_t>(1 + index % 3);
    info.summary = std::string(kModels[kind]) + "-" + Hex(random, 4);
    info.deviceId = Hex(random, 64);
    info.devName = std::string(kOwners[index % 8]) + "'s " + kModelNames[kind];
    info.userName = "user" + std::to_string(1000 + index);
    info.nickName = kOwners[index % 8];
    info.macAddr = MacText(mac);
    info.macAddrInt = static_cast<int64_t>(mac);
    info.isPaired = true;
    info.isAuthor = index % 2 == 0;
    info.modelName = kModels[kind];
    // The 32 digits are cut into groups of 8, 4, 4, 4 and 12, starting at 0, 8, 12, 16 and 20.
    const std::string uuid = Hex(random, 32);
    info.peerUuid = uuid.substr(0, 8) + "-" + uuid.substr(8, 4) + "-" + uuid.substr(12, 4) + "-" + uuid.substr(16, 4) +
                    "-" + uuid.substr(20, 12);
    info.accountInfo = static_cast<int32_t>(index % 2);
    info.isTrusted = true;
    info.connectionMedia = static_cast<ConnectionMedia>(1 + index % 2);
    info.trustType = 1;
    // A later session finds the device on a newer build, connected or not.
    info.peerDeviceVersion = "14.2.0." + std::to_string(100 + index % 50 + static_cast<size_t>(revision));
    info.peerDeviceKeloVersion = "3.1.0.210";
    info.isSupportCordane = true;
    info.phonePublicKey = Base64(random, kPublicKeyChars);
    info.isSupportVesmor = 1;
    // Index 75 gives minute 15, hour 1 and day 10 + 75 % 18 = 13. The day stays within 10 to 27,
    // so only the hour and minute need a leading zero.
    const unsigned minute = static_cast<unsigned>(index % 60);
    const unsigned hour = static_cast<unsigned>(index / 60 % 24);
    info.pairedTime = Wide("2026-12-" + std::to_string(10 + index % 18) + " " + (hour < 10 ? "0" : "") +
                           std::to_string(hour) + ":" + (minute < 10 ? "0" : "") + std::to_string(minute) + ":07");
    info.timeCycle = L"604800";
    // Alternates with the revision: record 3 is connected at revision 0 and not connected at
    // revision 1.
    info.isConnected = static_cast<int32_t>((index + static_cast<size_t>(revision)) % 2);
    info.isFileSystemSupported = 1;
    info.multiDeviceSyncSwitch = 1;
    info.isPhoneMirrorSupported = 1;
    info.pairedDeviceIsReconnect = 1;
    info.pairedDeviceReconnectPermit = "1";
    return info;
}

std::string TextOf(const PairedDeviceInfo& info)
{
    nlohmann::json json;
    PairedDeviceInfoToJson(info, json);
    return json.dump();
}

}  // namespace

// Makes the whole record, because the id depends on the draws that come before it.
std::string DeviceKeyId(size_t index)
{
    return MakeRecord(index, 0).deviceId;
}

std::string DeviceInfoText(size_t index, int revision)
{
    return TextOf(MakeRecord(index, revision));
}

size_t BenchRecords::TextBytes() const
{
    size_t total = 0;
    for (const std::string& text : texts) {
        total += text.size();
    }
    return total;
}

const BenchRecords& RecordsOf(size_t count)
{
    static std::mutex mutex;
    static std::map<size_t, std::unique_ptr<BenchRecords>> built;
    // Held during the whole build, so a second caller asking for the same count waits and then
    // gets the finished set.
    std::lock_guard<std::mutex> lock(mutex);
    // On the first request for a count, operator[] inserts a null pointer, which marks the set as
    // still to be built.
    std::unique_ptr<BenchRecords>& records = built[count];
    if (!records) {
        records = std::make_unique<BenchRecords>();
        records->keyIds.reserve(count);
        records->texts.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            const PairedDeviceInfo info = MakeRecord(i, 0);
            records->keyIds.push_back(info.deviceId);
            records->texts.push_back(TextOf(info));
        }
    }
    return *records;
}

void WriteDeviceDatabaseFile(const std::string& filePath, const BenchRecords& records)
{
    std::filesystem::create_directories(std::filesystem::path(filePath).parent_path());
    std::filesystem::remove(filePath);
    // Built in memory and saved whole, as the store saves its database.
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0);
    // Must come before the first table is created, since the vacuum mode is laid down with the
    // database's structure.
    db.exec("PRAGMA auto_vacuum = 0");
    for (const char* table : {"udid_device", "present_device", "bound_device"}) {
        db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + table +
                "(id INTEGER PRIMARY KEY AUTOINCREMENT, keyId TEXT NOT NULL, deviceInfo TEXT NOT NULL);");
    }
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, "INSERT INTO bound_device (keyId, deviceInfo) VALUES(?, ?)");
    for (size_t i = 0; i < records.size(); ++i) {
        insert.bind(1, records.keyIds[i]);
        insert.bind(2, records.texts[i]);
        insert.exec();
        insert.reset();
    }
    // Has to end the first transaction before the next one begins, because SQLite does not nest
    // BEGIN.
    transaction.commit();
    SQLite::Transaction saving(db);
    db.backup(filePath.c_str(), SQLite::Database::Save);
    saving.commit();
}
