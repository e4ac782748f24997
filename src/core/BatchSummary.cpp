/*
 * Builds the batch summary answer: opens the terminal database, runs one aggregate query over
 * open, unheld, non-voided BATCH rows and reads the count and three money sums. Each failing step
 * returns a clear error frame that is also stored in the transaction's responseFrame. On success
 * the sums become cents, are added and formatted into the transaction before CompleteLocally makes
 * the frame.
 */
#include "core/BatchSummary.h"

#include <cstdio>
#include <cstdlib>

#include "batch/BatchNumber.h"
#include "batch/TerminalDatabase.h"
#include "batch/db/DBException.h"
#include "batch/db/Database.h"
#include "batch/db/Recordset.h"
#include "core/Amount.h"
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

long long SummaryTotalCents(std::string_view total) {
    std::string text;
    for (char c : total)
        if (c != ' ') text += c;
    const size_t point = text.find('.');
    // No point gives two zero places; one point keeps two fraction places: "12.3" becomes "1230",
    // "12" becomes "1200", an empty total becomes "00".
    if (point == std::string::npos)
        text += "00";
    else
        text = text.substr(0, point) + (text.substr(point + 1) + "00").substr(0, 2);
    const bool negative = !text.empty() && text[0] == '-';
    std::string digits;
    for (char c : text)
        if (c != '.' && c != '-' && c != '+') digits += c;
    // Only digits reach atoll and the sign comes back from the leading '-': "-1.50" becomes
    // "-150", then -150.
    const long long value = std::atoll(digits.c_str());
    return negative ? -value : value;
}

std::string BuildBatchSummaryResponse(CTransaction& transaction) {
    mvCDatabase database;
    try {
        database.Open(TerminalDatabasePath());
    } catch (const mvCDBException& error) {
        // The assignment stores the error frame in the transaction and returns it; this early
        // failure carries no user trace data.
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
    const long long net = SummaryTotalCents(purchases) + SummaryTotalCents(gratuities) + SummaryTotalCents(cashBack);
    // The net is whole cents and FormatCents restores the point: 4550 gives "45.50", -150 gives
    // "-1.50".
    transaction.netBatchTotal = FormatCents(std::to_string(net));
    transaction.batchNo = CBatchNumber::Text();
    return transaction.CompleteLocally();
}

}  // namespace halvex
