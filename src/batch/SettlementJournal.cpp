/*
 * Journals each batch upload as a SETTLEMENT row in state Pending, with the ids of its batch items
 * in SETTLEMENT_ITEM. The row is later resolved to a final state with a control number and a time,
 * or annotated while still in doubt. Begin writes the entry and all its items in one write
 * transaction and returns the new id, which Resolve and NoteDoubt then take. FindPending reads
 * back the newest pending entry on an open database; ReadSettlementInDoubt does the same over a
 * connection of its own to the terminal database file.
 */
#include "batch/SettlementJournal.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "batch/TerminalDatabase.h"
#include "batch/db/DBException.h"
#include "batch/db/Database.h"
#include "batch/db/DbRow.h"
#include "batch/db/SqlDialect.h"
#include "batch/db/WriteTransaction.h"

namespace halvex {

namespace {

constexpr const char* kJournalTable = "SETTLEMENT";
constexpr const char* kInsertEntry =
    "INSERT INTO SETTLEMENT (BatchNo, ItemCount, NetCents, UploadedAt, State) VALUES (?, ?, ?, ?, ?)";
constexpr const char* kNewestId = "SELECT max(Id) AS [Id] FROM SETTLEMENT";
constexpr const char* kInsertItem = "INSERT INTO SETTLEMENT_ITEM (SettlementId, BatchId) VALUES (?, ?)";
constexpr const char* kResolve = "UPDATE SETTLEMENT SET State = ?, ControlNo = ?, ResolvedAt = ? WHERE Id = ?";
constexpr const char* kNoteDoubt = "UPDATE SETTLEMENT SET Reason = ?, ControlNo = ? WHERE Id = ? AND State = ?";
constexpr const char* kFindPending =
    "SELECT Id, BatchNo, ItemCount, NetCents, UploadedAt, Reason, ControlNo FROM SETTLEMENT "
    "WHERE State = ? ORDER BY Id DESC LIMIT 1";

// A missing column, a NULL or any non-integer value reads as 0.
int64_t IntegerAt(const mvDbRow& row, const char* name) {
    const mvDbValue* value = row.Find(name);
    const auto* integer = value != nullptr ? std::get_if<int64_t>(value) : nullptr;
    return integer != nullptr ? *integer : 0;
}

// A missing column reads as empty text; any other value is converted by DbValueToText.
std::string TextAt(const mvDbRow& row, const char* name) {
    const mvDbValue* value = row.Find(name);
    return value != nullptr ? DbValueToText(*value) : std::string();
}

// Anything but exactly one changed row throws, so an update that matched no row counts as a
// failure.
void RequireOneRow(mvCDatabase& database) {
    if (database.Changes() != 1) throw mvCDBException("Settlement journal row not written");
}

}  // namespace

const char* SettlementStateText(CSettlementJournal::State state) {
    switch (state) {
        case CSettlementJournal::State::Pending: return "Pending";
        case CSettlementJournal::State::Settled: return "Settled";
        case CSettlementJournal::State::NotSent: return "NotSent";
        case CSettlementJournal::State::Refused: return "Refused";
        case CSettlementJournal::State::Rejected: return "Rejected";
    }
    // Reached only by a value outside the five named states.
    return "Pending";
}

// If any insert throws, Commit is never reached, so the entry is never committed without all of
// its items.
void CSettlementJournal::Begin(SettlementEntry& entry, const std::vector<int64_t>& itemIds) {
    CWriteTransaction transaction(database_);
    database_.ExecuteSQL(kInsertEntry, false,
                         {entry.batchNo, static_cast<int64_t>(entry.itemCount), entry.netCents,
                          FormatDbDateTime(entry.uploadedAt), std::string(SettlementStateText(State::Pending))});
    RequireOneRow(database_);
    // The highest Id, read inside the same write transaction right after the insert, is taken as
    // the new entry's id.
    database_.Execute(kNewestId, {});
    mvDbRow row;
    const bool found = database_.Fetch(row);
    // Reset follows the fetch whether or not a row was found, so the statement is released before
    // the item inserts.
    database_.Reset();
    if (!found) throw mvCDBException("Settlement journal row not written");
    entry.id = IntegerAt(row, "Id");
    // One SETTLEMENT_ITEM row per id given; a repeated id is written twice.
    for (const int64_t item : itemIds) {
        database_.ExecuteSQL(kInsertItem, false, {entry.id, item});
        RequireOneRow(database_);
    }
    transaction.Commit();
}

// Throws when the id matches no row.
void CSettlementJournal::Resolve(int64_t id, State state, const std::string& controlNo, std::time_t at) {
    database_.ExecuteSQL(kResolve, false,
                         {std::string(SettlementStateText(state)), controlNo, FormatDbDateTime(at), id});
    RequireOneRow(database_);
}

void CSettlementJournal::NoteDoubt(int64_t id, const std::string& reason, const std::string& controlNo) {
    // Changes only a row still pending and checks no row count, so a resolved or unknown id is
    // left as it is without an error.
    database_.ExecuteSQL(kNoteDoubt, false, {reason, controlNo, id, std::string(SettlementStateText(State::Pending))});
}

bool CSettlementJournal::FindPending(SettlementEntry& entry) {
    const std::vector<std::string> tables = database_.ListTables();
    const auto journal = [](const std::string& name) { return EqualsNoCase(name, kJournalTable); };
    // A file without the journal table has no pending settlement.
    if (std::none_of(tables.begin(), tables.end(), journal)) return false;  // a file the server has not opened since
    // Only the newest pending entry is returned; older pending ones stay unseen.
    database_.Execute(kFindPending, {std::string(SettlementStateText(State::Pending))});
    mvDbRow row;
    const bool found = database_.Fetch(row);
    database_.Reset();
    if (!found) return false;
    entry.id = IntegerAt(row, "Id");
    entry.batchNo = TextAt(row, "BatchNo");
    entry.itemCount = static_cast<int>(IntegerAt(row, "ItemCount"));
    entry.netCents = IntegerAt(row, "NetCents");
    ParseDbDateTime(TextAt(row, "UploadedAt"), entry.uploadedAt);
    entry.reason = TextAt(row, "Reason");
    entry.controlNo = TextAt(row, "ControlNo");
    return true;
}

bool ReadSettlementInDoubt(SettlementEntry& entry, std::string& error) {
    const std::string path = TerminalDatabasePath();
    std::error_code missing;
    // A missing file or a failed Open returns false with error untouched; error is set only when a
    // database exception is caught.
    if (!std::filesystem::exists(path, missing)) return false;
    try {
        mvCDatabase database;
        if (!database.Open(path)) return false;
        return CSettlementJournal(database).FindPending(entry);
    } catch (const mvCDBException& e) {
        error = e.m_strError;
        return false;
    }
}

}  // namespace halvex
