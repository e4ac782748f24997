#include "batch/StoredReversals.h"

#include <filesystem>
#include <system_error>

#include "base/log/LogWriter.h"
#include "batch/TerminalDatabase.h"
#include "batch/db/DBException.h"
#include "batch/db/Database.h"
#include "core/TransactionRecord.h"
#include "platform/Clock.h"
#include "security/CryptoService.h"
#include "security/Hex.h"

namespace halvex {

namespace {

constexpr size_t kSaltBytes = 8;
constexpr char kSaltEnd = ':';
constexpr const char* kInsert =
    "INSERT INTO STORE_AND_FORWARD (DateCreated, DateUpdated, Status, Request) VALUES (?, ?, ?, ?)";
constexpr const char* kDelete = "DELETE FROM STORE_AND_FORWARD WHERE Id = ?";
constexpr const char* kSetAside = "UPDATE STORE_AND_FORWARD SET Status = ?, DateUpdated = ? WHERE Id = ?";
constexpr const char* kSelect = "SELECT Id, Request FROM STORE_AND_FORWARD WHERE Status = ? ORDER BY Id";
constexpr const char* kLastId = "SELECT last_insert_rowid()";
constexpr const char* kDatabaseError = "Database Error During %s [%s]";
constexpr const char* kUnreadable = "Stored Reversal %lld Could Not Be Read - Set Aside";
constexpr const char* kNoDatabase = "database file missing";

// A connection to the existing file; the database thread alone makes the file.
void Connect(mvCDatabase& database) {
    const std::string path = TerminalDatabasePath();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw mvCDBException(kNoDatabase);
    database.Open(path);
}

}  // namespace

CStoredReversals::CStoredReversals(CCryptoService& crypto, const IClock& clock, CLogWriter& log)
    : crypto_(crypto), clock_(clock), log_(log) {}

int64_t CStoredReversals::Save(const CTransaction& reversal) {
    uint8_t saltBytes[kSaltBytes];
    std::string cipher;
    if (!crypto_.GenerateRandom(kSaltBytes, saltBytes)) return 0;
    const std::string salt = BytesToHex(saltBytes, kSaltBytes);
    if (!crypto_.EncryptStrong_db3DES(salt, EncodeTransaction(reversal), cipher)) return 0;
    const std::string now = FormatDbDateTime(clock_.WallTime());
    try {
        mvCDatabase database;
        Connect(database);
        database.ExecuteSQL(kInsert, false, {now, now, kStatusPending, salt + kSaltEnd + cipher});
        database.Execute(kLastId, {});
        mvDbRow row;
        if (!database.Fetch(row) || row.values.empty()) return 0;
        const auto* id = std::get_if<int64_t>(&row.values[0]);
        return id != nullptr ? *id : 0;
    } catch (const mvCDBException& e) {
        log_.Log(kDatabaseError, "Save Reversal", e.m_strError.c_str());
        return 0;
    }
}

void CStoredReversals::Remove(int64_t id) {
    if (id == 0) return;
    try {
        mvCDatabase database;
        Connect(database);
        database.ExecuteSQL(kDelete, false, {id});
    } catch (const mvCDBException& e) {
        log_.Log(kDatabaseError, "Remove Reversal", e.m_strError.c_str());
    }
}

std::vector<IReversalStore::Kept> CStoredReversals::LoadPending() {
    std::vector<Kept> kept;
    std::vector<int64_t> unreadable;
    try {
        mvCDatabase database;
        Connect(database);
        database.Execute(kSelect, {kStatusPending});
        mvDbRow row;
        while (database.Fetch(row)) {
            Kept entry;
            const auto* id = std::get_if<int64_t>(&row.values[0]);
            const auto* request = std::get_if<std::string>(&row.values[1]);
            if (id == nullptr) continue;
            entry.id = *id;
            const size_t end = request != nullptr ? request->find(kSaltEnd) : std::string::npos;
            std::string plain;
            if (end == std::string::npos ||
                !crypto_.DecryptStrong_db3DES(request->substr(0, end), request->substr(end + 1), plain) ||
                !DecodeTransaction(plain, entry.transaction)) {
                unreadable.push_back(entry.id);
                continue;
            }
            kept.push_back(std::move(entry));
        }
    } catch (const mvCDBException& e) {
        log_.Log(kDatabaseError, "Load Reversals", e.m_strError.c_str());
    }
    // Kept for whoever can read them (another key), but never queued again.
    for (const int64_t id : unreadable) {
        log_.Log(kUnreadable, static_cast<long long>(id));
        try {
            mvCDatabase database;
            Connect(database);
            database.ExecuteSQL(kSetAside, false, {kStatusUnreadable, FormatDbDateTime(clock_.WallTime()), id});
        } catch (const mvCDBException& e) {
            log_.Log(kDatabaseError, "Set Aside Reversal", e.m_strError.c_str());
        }
    }
    return kept;
}

}  // namespace halvex
