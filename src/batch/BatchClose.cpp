/*
 * Closes the items of one settlement journal entry inside a single write transaction. Close first
 * lets MarkRows edit each open item of the entry in Id order, masking the account to its last four
 * and a present expiry to XXXX. When a row fails while the transaction is still open, BlanketClose
 * makes the same changes with one UPDATE and then counts the entry's open items to prove that none
 * remain. After either path the rows still open move to the next batch number and the entry is
 * resolved as settled before the commit. A database exception that reaches Close is logged, copied
 * into error and answered with false.
 */
#include "batch/BatchClose.h"

#include <cstdio>
#include <cstdlib>

#include "base/log/LogWriter.h"
#include "batch/BatchNumber.h"
#include "batch/BatchSet.h"
#include "batch/BatchTexts.h"
#include "batch/SettlementJournal.h"
#include "batch/db/DBException.h"
#include "batch/db/Database.h"
#include "batch/db/DbRow.h"
#include "batch/db/WriteTransaction.h"

namespace halvex {

namespace {

constexpr const char* kRecordClosed = "Record Closed";
constexpr const char* kOpenItemsFilter = "IsOpen = 1 AND ";
// The %d is the number of rows taken up before the failure, the failing row included; the %s is
// the database message.
constexpr const char* kMarkingError =
    "Database Error During Close Batch (Exception Marking # %d) Attempting Blanket Close\r\n%s";
constexpr const char* kOpenError = "Database Open Error In CloseOpenBatch - FATAL";
constexpr const char* kCloseError = "Database Error During CloseOpenBatch [%s]";
// The same close as the rows get one by one: voids keep "V", the salt and the card data go.
constexpr const char* kBlanketSql =
    "UPDATE BATCH SET IsOpen = 0, Status = CASE WHEN Status = 'V' THEN 'V' ELSE 'X' END, PostTime = ?, "
    "PostDate = ?, FreeText = 'Record Closed', "
    "eAccount = substr(replace(hex(zeroblob(length(eAccount))), '0', 'X'), 1, max(length(eAccount) - 4, 0)) || "
    "substr(eAccount, max(length(eAccount) - 3, 1)), "
    "eExpiration = CASE WHEN eExpiration IS NULL OR eExpiration = '' THEN eExpiration ELSE 'XXXX' END "
    "WHERE IsOpen = 1 AND ";
constexpr const char* kBlanketWorked = " Blanket Batch Close Worked - Warning - Card Data Destroyed Without Row Checks";
constexpr const char* kBlanketFailed =
    "Database Error During Blanket Batch Attempting to Set Critical Stop Trigger\r\n%s";
// Runs after the entry's items are closed, so it only moves the rows still open, those outside the
// settled entry.
constexpr const char* kRenumberOpen = "UPDATE BATCH SET BatchNo = ? WHERE IsOpen = 1";
constexpr const char* kStillOpen = "SELECT count(*) AS [N] FROM BATCH WHERE IsOpen = 1 AND ";
constexpr const char* kBlanketMissedRows = "The blanket close left items of the settlement open";

// Today at 00:00:00 local time.
std::time_t StartOfDay(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    // Only the clock fields are cleared; the date and the daylight-saving flag from localtime_r
    // stay, so mktime returns local midnight of that day.
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    return std::mktime(&local);
}

std::string BatchNumberText(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", number);
    return text;
}

std::string MaskedToLastFour(const std::string& text) {
    // Keeps up to the last four characters and turns the rest into X; a text of four or fewer
    // characters comes back unchanged.
    const size_t keep = text.size() < 4 ? text.size() : 4;
    return std::string(text.size() - keep, 'X') + text.substr(text.size() - keep);
}

}  // namespace

// Any number from kLast up gives 1; anything below counts up by one, so 998 gives 999, and 0 from
// an unreadable batch number gives 1.
int CBatchClose::NextBatchNumber(int number) { return number >= CBatchNumber::kLast ? 1 : number + 1; }

bool CBatchClose::Close(const SettlementEntry& entry, const std::string& controlNo, std::time_t now,
                        std::string& error) {
    try {
        CWriteTransaction transaction(database_);
        int handled = 0;
        try {
            MarkRows(entry.id, now, handled);
        } catch (const mvCDBException& e) {
            log_.Log(kMarkingError, handled, e.m_strError.c_str());
            // A failed statement may have ended the transaction: the blanket close must not
            // run outside it.
            if (!transaction.IsOpen()) throw;
            // A failure inside BlanketClose is rethrown to the outer catch, so Close then returns
            // false.
            BlanketClose(entry.id, now);
        }
        const int next = NextBatchNumber(std::atoi(entry.batchNo.c_str()));
        database_.ExecuteSQL(kRenumberOpen, false, {BatchNumberText(next)});
        CSettlementJournal(database_).Resolve(entry.id, CSettlementJournal::State::Settled, controlNo, now);
        transaction.Commit();
    } catch (const mvCDBException& e) {
        log_.Log(kCloseError, e.m_strError.c_str());
        error = e.m_strError;
        return false;
    }
    return true;
}

void CBatchClose::MarkRows(int64_t entryId, std::time_t now, int& handled) {
    const std::time_t today = StartOfDay(now);
    CBatchSet rows(database_);
    rows.m_strFilter = std::string(kOpenItemsFilter) + CSettlementJournal::kItemsFilter;
    rows.m_filterParams = {entryId};
    rows.m_strSort = "Id";
    if (!rows.Open()) throw mvCDBException(kOpenError);
    for (; !rows.IsEOF(); rows.MoveNext()) {
        // Counted before the edit, so the logged count includes the row that failed.
        ++handled;
        rows.Edit();
        if (rows.m_Status != batchtext::kStatusVoided) rows.m_Status = "X";
        rows.m_IsOpen = 0;
        rows.m_PostTime = now;
        rows.m_PostDate = today;
        rows.m_FreeText = kRecordClosed;
        rows.m_eAccount = MaskedToLastFour(rows.m_eAccount);
        if (!rows.m_eExpiration.empty()) rows.m_eExpiration = "XXXX";
        if (!rows.Update()) {
            char message[64];
            std::snprintf(message, sizeof message, "Row %d not updated", handled);
            throw mvCDBException(message);
        }
    }
    rows.Close();
}

void CBatchClose::BlanketClose(int64_t entryId, std::time_t now) {
    try {
        // The values fill the placeholders in order: PostTime, PostDate, then the entry id for the
        // item filter.
        database_.ExecuteSQL(std::string(kBlanketSql) + CSettlementJournal::kItemsFilter, false,
                             {FormatDbDateTime(now), FormatDbDateTime(StartOfDay(now)), entryId});
        // A statement that ran is not yet a close: every item of the settlement must have left.
        database_.Execute(std::string(kStillOpen) + CSettlementJournal::kItemsFilter, {entryId});
        mvDbRow row;
        const bool counted = database_.Fetch(row);
        // Reset comes before the check, so the counting statement is released even when the check
        // throws.
        database_.Reset();
        const mvDbValue* open = counted ? row.Find("N") : nullptr;
        // A missing N column or any count other than 0 is treated as a failed close.
        if (open == nullptr || DbValueToText(*open) != "0") throw mvCDBException(kBlanketMissedRows);
        log_.Log("%s", kBlanketWorked);
    } catch (const mvCDBException& e) {
        log_.Log(kBlanketFailed, e.m_strError.c_str());
        throw;
    }
}

}  // namespace halvex
