/*
 * Keeps reversals in STORE_AND_FORWARD rows, each sealed as a hex salt, a colon and the cipher
 * text of the encoded transaction. Insert backs both KeepIntent and KeepPending. MakePending and
 * Forget change or delete one row and raise mvCDBException unless exactly one row changed.
 * LoadPending works on its own connection and transaction: it turns intents into pending rows,
 * sets aside rows it cannot decrypt or decode, and returns only the readable ones.
 */
#include "batch/StoredReversals.h"

#include <filesystem>
#include <system_error>

#include "base/log/LogWriter.h"
#include "batch/TerminalDatabase.h"
#include "batch/db/DBException.h"
#include "batch/db/Database.h"
#include "batch/db/WriteTransaction.h"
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
constexpr const char* kMakePending =
    "UPDATE STORE_AND_FORWARD SET Status = ?, Request = ?, DateUpdated = ? WHERE Id = ? AND Status = ?";
constexpr const char* kDelete = "DELETE FROM STORE_AND_FORWARD WHERE Id = ?";
constexpr const char* kSetStatus = "UPDATE STORE_AND_FORWARD SET Status = ?, DateUpdated = ? WHERE Id = ?";
constexpr const char* kSelect =
    "SELECT Id, Request, Status, DateCreated FROM STORE_AND_FORWARD WHERE Status = ? OR Status = ? ORDER BY Id";
constexpr const char* kLastId = "SELECT last_insert_rowid()";
constexpr const char* kDatabaseError = "Database Error During %s [%s]";
constexpr const char* kUnreadable = "Stored Reversal %lld Could Not Be Read - Set Aside";
constexpr const char* kNoDatabase = "database file missing";
constexpr const char* kNotSealed = "reversal could not be encrypted";
constexpr const char* kRowMissing = "reversal row missing";

// A connection to the existing file; the database thread alone makes the file.
void Connect(mvCDatabase& database) {
    const std::string path = TerminalDatabasePath();
    std::error_code error;
    // An error while checking for the file counts as a missing file. Open is then never reached,
    // so this path cannot create the database.
    if (!std::filesystem::exists(path, error)) throw mvCDBException(kNoDatabase);
    database.Open(path);
}

// A write that must change exactly one row, or it is an error.
void ExpectOneRow(const mvCDatabase& database) {
    if (database.Changes() != 1) throw mvCDBException(kRowMissing);
}

}  // namespace

CStoredReversals::CStoredReversals(CCryptoService& crypto, const IClock& clock, CLogWriter& log)
    : crypto_(crypto), clock_(clock), log_(log) {}

std::string CStoredReversals::Seal(const CTransaction& reversal) {
    uint8_t saltBytes[kSaltBytes];
    std::string cipher;
    if (!crypto_.GenerateRandom(kSaltBytes, saltBytes)) throw mvCDBException(kNotSealed);
    // Eight random bytes become a 16-character hex salt, which holds no ':', so the first colon
    // found on reading ends it.
    const std::string salt = BytesToHex(saltBytes, kSaltBytes);
    if (!crypto_.EncryptStrong_db3DES(salt, EncodeTransaction(reversal), cipher)) throw mvCDBException(kNotSealed);
    return salt + kSaltEnd + cipher;
}

int64_t CStoredReversals::Insert(mvCDatabase& database, int64_t status, const CTransaction& reversal) {
    const std::string now = FormatDbDateTime(clock_.WallTime());
    // The same timestamp fills DateCreated and DateUpdated.
    database.ExecuteSQL(kInsert, false, {now, now, status, Seal(reversal)});
    ExpectOneRow(database);
    // last_insert_rowid is read on the same connection right after the insert, so it names this
    // row. Reset releases the statement before the id is returned.
    database.Execute(kLastId, {});
    mvDbRow row;
    const int64_t* id = database.Fetch(row) && !row.values.empty() ? std::get_if<int64_t>(&row.values[0]) : nullptr;
    if (id == nullptr) throw mvCDBException(kRowMissing);
    const int64_t value = *id;
    database.Reset();
    return value;
}

int64_t CStoredReversals::KeepIntent(mvCDatabase& database, const CTransaction& reversal) {
    return Insert(database, kStatusIntent, reversal);
}

int64_t CStoredReversals::KeepPending(mvCDatabase& database, const CTransaction& reversal) {
    return Insert(database, kStatusPending, reversal);
}

void CStoredReversals::MakePending(mvCDatabase& database, int64_t id, const CTransaction& reversal) {
    // The Status = intent condition limits this to a row that is still an intent. A row already
    // pending or deleted changes nothing, and ExpectOneRow throws.
    database.ExecuteSQL(kMakePending, false,
                        {kStatusPending, Seal(reversal), FormatDbDateTime(clock_.WallTime()), id, kStatusIntent});
    ExpectOneRow(database);
}

void CStoredReversals::Forget(mvCDatabase& database, int64_t id) {
    database.ExecuteSQL(kDelete, false, {id});
    // Forgetting the same id twice throws on the second call.
    ExpectOneRow(database);
}

std::vector<IReversalStore::Kept> CStoredReversals::LoadPending() {
    std::vector<Kept> kept;
    std::vector<int64_t> unreadable;
    try {
        mvCDatabase database;
        Connect(database);
        // Read and turned pending in one transaction: an intent is never left half converted.
        CWriteTransaction transaction(database);
        database.Execute(kSelect, {kStatusPending, kStatusIntent});
        mvDbRow row;
        while (database.Fetch(row)) {
            Kept entry;
            const auto* id = std::get_if<int64_t>(&row.values[0]);
            const auto* request = std::get_if<std::string>(&row.values[1]);
            const auto* status = std::get_if<int64_t>(&row.values[2]);
            const auto* created = std::get_if<std::string>(&row.values[3]);
            // Rows without an integer id are skipped and not counted as unreadable.
            if (id == nullptr) continue;
            entry.id = *id;
            // A missing or non-integer status reads as pending.
            entry.wasIntent = status != nullptr && *status == kStatusIntent;
            // A date that cannot be parsed leaves entry.created at its default.
            if (created != nullptr) ParseDbDateTime(*created, entry.created);
            const size_t end = request != nullptr ? request->find(kSaltEnd) : std::string::npos;
            std::string plain;
            // A row is unreadable when there is no colon, decryption fails or the plain text does
            // not decode. Those ids are only collected here and updated after the select ends.
            if (end == std::string::npos ||
                !crypto_.DecryptStrong_db3DES(request->substr(0, end), request->substr(end + 1), plain) ||
                !DecodeTransaction(plain, entry.transaction)) {
                unreadable.push_back(entry.id);
                continue;
            }
            kept.push_back(std::move(entry));
        }
        // Reset ends the select before the updates run on the same connection.
        database.Reset();
        const std::string now = FormatDbDateTime(clock_.WallTime());
        for (const Kept& entry : kept)
            if (entry.wasIntent) database.ExecuteSQL(kSetStatus, false, {kStatusPending, now, entry.id});
        // Kept for whoever can read them (another key), but never queued again.
        for (const int64_t id : unreadable) {
            log_.Log(kUnreadable, static_cast<long long>(id));
            // Status 2 is neither of the statuses kSelect reads, so these rows are not loaded
            // again on later starts.
            database.ExecuteSQL(kSetStatus, false, {kStatusUnreadable, now, id});
        }
        // Commit applies all the status changes together. An exception before it skips the commit
        // and leaves the result empty.
        transaction.Commit();
    } catch (const mvCDBException& e) {
        log_.Log(kDatabaseError, "Load Reversals", e.m_strError.c_str());
        kept.clear();  // nothing changed: the next start reads them again
    }
    return kept;
}

}  // namespace halvex
