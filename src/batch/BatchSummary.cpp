#include "batch/BatchSummary.h"

#include <filesystem>
#include <system_error>

#include "base/Money.h"
#include "batch/BatchNumber.h"
#include "batch/TerminalDatabase.h"
#include "batch/db/DBException.h"
#include "batch/db/Database.h"
#include "batch/db/Recordset.h"
#include "core/CmdResponse.h"

namespace halvex {

namespace {

constexpr const char* kSummarySql =
    "SELECT COUNT(*) AS [numRecs], SUM(PurchaseAmount) AS [PurchTot], SUM(GratuityAmount) AS [GratTot], "
    "SUM(CashBackAmount) AS [CashTot] FROM BATCH WHERE (IsOpen = 1) AND (IsHeld = 0) AND (Status <> 'V')";
constexpr const char* kItemsInBatchSql = "SELECT Count(*) AS [Count] FROM BATCH WHERE IsOpen = 1";
constexpr int kRcInternalError = 2011;
constexpr int kRcSummaryQueryError = 5556;
constexpr int kRcSummaryReadError = 5558;
constexpr const char* kNoDatabase = "database file missing";

// Runs the summary query; throws mvCDBException, `reading` telling whether the query had
// run (a failure after it is one of reading its values).
OpenBatchTotals QueryTotals(mvCDatabase& database, bool& reading) {
    std::string count = "0", purchases, gratuities, cashBack;
    mvCRecordset totals(database);
    reading = false;
    totals.Open(kSummarySql);
    reading = true;
    // A total over no rows is NULL and reads as nothing: an empty batch sums to zero.
    totals.GetFieldValue("numRecs", count);
    totals.GetFieldValue("PurchTot", purchases);
    totals.GetFieldValue("GratTot", gratuities);
    totals.GetFieldValue("CashTot", cashBack);
    totals.Close();
    return {count, ReadTotalCents(purchases) + ReadTotalCents(gratuities) + ReadTotalCents(cashBack)};
}

}  // namespace

int CountItemsInBatch(mvCDatabase& database) { return QueryNumber(database, kItemsInBatchSql, "Count"); }

std::string BuildBatchSummaryResponse(CTransaction& transaction, CCryptoService& crypto,
                                      const CParameterSnapshot& parameters) {
    mvCDatabase database;
    try {
        database.Open(TerminalDatabasePath());
    } catch (const mvCDBException& error) {
        return transaction.responseFrame = ClearCommandFrame(
                   kRcInternalError, 'E', "Internal Server Error!  CALL PROVIDER. - " + error.m_strError + ".", "");
    }

    OpenBatchTotals totals;
    bool reading = false;
    try {
        totals = QueryTotals(database, reading);
    } catch (const mvCDBException& error) {
        return transaction.responseFrame =
                   reading ? ClearCommandFrame(kRcSummaryReadError, 'E',
                                               "GetFieldValue() Error!! - " + error.m_strError + ".\r\n",
                                               transaction.userTraceData)
                           : ClearCommandFrame(kRcSummaryQueryError, 'E', "Error!! - " + error.m_strError + ".",
                                               transaction.userTraceData);
    }
    database.Close();

    transaction.batchItemCount = totals.itemCount;
    transaction.netBatchTotal = FormatCents(std::to_string(totals.netCents));
    transaction.batchNo = CBatchNumber::Text();
    return transaction.CompleteLocally(crypto, parameters);
}

bool ReadOpenBatchTotals(OpenBatchTotals& totals, std::string& error) {
    const std::string path = TerminalDatabasePath();
    std::error_code unused;
    if (!std::filesystem::exists(path, unused)) {
        error = kNoDatabase;
        return false;
    }
    try {
        mvCDatabase database;
        database.Open(path);
        // One read transaction, so the counts and the total come from one state of the batch
        // (the database is in WAL mode: the writer is not held up).
        database.ExecuteSQL("BEGIN");
        bool reading = false;
        totals = QueryTotals(database, reading);
        totals.itemsInBatch = CountItemsInBatch(database);
        database.ExecuteSQL("COMMIT");
    } catch (const mvCDBException& e) {
        error = e.m_strError;
        return false;
    }
    return true;
}

}  // namespace halvex
