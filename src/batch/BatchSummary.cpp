#include "batch/BatchSummary.h"

#include <cstdint>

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
constexpr int kRcInternalError = 2011;
constexpr int kRcSummaryQueryError = 5556;
constexpr int kRcSummaryReadError = 5558;

}  // namespace

std::string BuildBatchSummaryResponse(CTransaction& transaction, CCryptoService& crypto) {
    mvCDatabase database;
    try {
        database.Open(TerminalDatabasePath());
    } catch (const mvCDBException& error) {
        return transaction.responseFrame = ClearCommandFrame(
                   kRcInternalError, 'E', "Internal Server Error!  CALL PROVIDER. - " + error.m_strError + ".", "");
    }

    std::string count = "0", purchases, gratuities, cashBack;
    mvCRecordset totals(database);
    try {
        totals.Open(kSummarySql);
    } catch (const mvCDBException& error) {
        return transaction.responseFrame = ClearCommandFrame(kRcSummaryQueryError, 'E', "Error!! - " + error.m_strError + ".",
                                                             transaction.userTraceData);
    }
    try {
        // A total over no rows is NULL and reads as nothing: an empty batch sums to zero.
        totals.GetFieldValue("numRecs", count);
        totals.GetFieldValue("PurchTot", purchases);
        totals.GetFieldValue("GratTot", gratuities);
        totals.GetFieldValue("CashTot", cashBack);
    } catch (const mvCDBException& error) {
        return transaction.responseFrame = ClearCommandFrame(
                   kRcSummaryReadError, 'E', "GetFieldValue() Error!! - " + error.m_strError + ".\r\n",
                   transaction.userTraceData);
    }
    totals.Close();
    database.Close();

    transaction.batchItemCount = count;
    const int64_t net = ReadTotalCents(purchases) + ReadTotalCents(gratuities) + ReadTotalCents(cashBack);
    transaction.netBatchTotal = FormatCents(std::to_string(net));
    transaction.batchNo = CBatchNumber::Text();
    return transaction.CompleteLocally(crypto);
}

}  // namespace halvex
