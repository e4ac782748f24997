/*
 * Keeps the open batch in the BATCH table: it loads the batch number and sequence counters, stores
 * approved items, finds and changes the original of a void, capture or adjustment, clears held
 * items and checks that the table takes writes. StoreItem keeps one empty insert set open across
 * calls and drops it on any failure or reload. The original-finding methods build a parameterised
 * filter with FindOriginal, walk the matches while passing over voided and debit rows, and change
 * the first usable row. Only after that row's update succeeds do they copy its stored data back
 * into the caller's transaction. Database failures are caught here, logged, and turned into result
 * codes or false.
 */
#include "batch/BatchRecords.h"

#include <cstdlib>
#include <vector>

#include "base/CardText.h"
#include "base/Money.h"
#include "base/log/LogWriter.h"
#include "batch/BatchItemRow.h"
#include "batch/BatchNumber.h"
#include "batch/BatchSet.h"
#include "batch/BatchSummary.h"
#include "batch/BatchTexts.h"
#include "batch/DTBatchVersionSet.h"
#include "batch/SettlementJournal.h"
#include "batch/db/DBException.h"
#include "batch/db/Database.h"
#include "batch/db/Recordset.h"
#include "core/ReturnCodes.h"
#include "core/SequenceCounter.h"
#include "core/ServerContext.h"
#include "core/TranCodes.h"
#include "security/CryptoService.h"

namespace halvex {

namespace {

constexpr int kLastHeldFree = 9999;  // sequence numbers above it belong to held items

constexpr const char* kLastNormalSequence =
    "SELECT  max(Sequence) AS [Sequence] FROM BATCH WHERE IsOpen = 1 AND IsHeld = 0";
constexpr const char* kLastHeldSequence =
    "SELECT  max(Sequence) AS [Sequence] FROM BATCH WHERE IsOpen = 1 AND IsHeld = 1";
// DeleteHolds fills the two %s with timestamp literals: the current time for PostTime and today's
// midnight for PostDate.
constexpr const char* kClearHolds =
    "UPDATE BATCH SET BATCH.IsOpen = 0, BATCH.IsHeld = 0, BATCH.Status = 'D', BATCH.eAccount = 'CLEARED...' + "
    "RIGHT(BATCH.eAccount,4) , BATCH.eExpiration = 'XXXX', BATCH.PostTime = %s, BATCH.PostDate = %s WHERE "
    "BATCH.IsHeld = 1";
constexpr const char* kDeleteScratch = "DELETE from VERSION where Name = 'DB_SCRATCH'";
// A savepoint nests inside any open transaction, so the scratch write can be rolled back without
// ending an outer one.
constexpr const char* kScratchSavepoint = "SAVEPOINT scratch";
constexpr const char* kScratchRollback = "ROLLBACK TO scratch";
constexpr const char* kScratchRelease = "RELEASE scratch";

// A sequence number or batch number column as an integer; 0 when it holds none.
int NumberOf(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Only 1 to 999999 count: "007" gives 7, while "", "abc", "-3" and "1000000" give 0.
    return value > 0 && value < 1000000 ? static_cast<int>(value) : 0;
}

// Raised inside a guarded section when a write changed no row, so that it is logged and
// answered like any other database failure.
void RequireWritten(bool written) {
    if (!written) throw mvCDBException(batchtext::kRowNotWritten);
}

// How voids, captures and adjustments find their original: the filter with "?" for each
// value, and the values in order.
struct OriginalSearch {
    std::string filter;
    std::vector<mvDbValue> values;
};

// The amount the original was stored with: the originally authorised amount when the
// request names it, else the purchase. A void of a return looks for the negative amount.
OriginalSearch AmountClause(const CTransaction& t, bool negative) {
    const bool byAuthorized = !t.originalAuthorized.empty();
    std::string cents = byAuthorized ? t.originalAuthorized : t.purchaseAmount;
    // The minus is added only when it is missing: "1500" becomes "-1500", and "-1500" stays as it
    // is.
    if (negative && (cents.empty() || cents.front() != '-')) cents.insert(0, "-");
    return {byAuthorized ? "AuthAmount = ?" : "PurchaseAmount = ?", {FormatCents(cents)}};
}

// "IsOpen = 1 AND Sequence = ? AND <amount> " for the record-number operations, else the
// masked account and the amount, followed by the approval code when asked.
OriginalSearch FindOriginal(const CTransaction& t, bool byRecordNo, bool negative, bool withAuthCode) {
    const OriginalSearch amount = AmountClause(t, negative);
    OriginalSearch search;
    // An item of a settlement in doubt is never an original: the host may have settled it
    // as it was uploaded.
    const std::string changeable = std::string("IsOpen = 1 AND ") + CSettlementJournal::kNotPendingFilter;
    if (byRecordNo) {
        // The values follow the placeholders: the record number for Sequence, then the amount.
        search.filter = changeable + " AND Sequence = ? AND " + amount.filter + " ";
        search.values = {t.recordNo, amount.values.front()};
        return search;
    }
    search.filter = changeable + " AND Account = ? AND " + amount.filter;
    // The Account column holds the number as FillItemRow masked it, so the request's account is
    // masked the same way before it is compared.
    search.values = {MaskAllButLastFour(t.account), amount.values.front()};
    if (withAuthCode) {
        search.filter += " AND AuthCode = ?";
        search.values.emplace_back(t.authCode);
    }
    search.filter += " ";
    return search;
}

// Voided and debit rows are never taken as the original; each leaves its result behind in
// case no original turns up.
bool IsRefusedOriginal(const CBatchSet& row, int& result) {
    // result keeps the reason for the last refused row, so a caller that finds no usable row can
    // report why.
    if (row.m_Status == batchtext::kStatusVoided) {
        result = CBatchRecords::kOriginalVoided;
        return true;
    }
    if (row.m_CardType == batchtext::kCardTypeDebit) {
        result = CBatchRecords::kOriginalDebit;
        return true;
    }
    return false;
}

bool IsCapturable(const std::string& tranCode) {
    return tranCode == "Sale" || tranCode == "PreAuth" || tranCode == "PreAuthCapture" || tranCode == "VoiceAuth";
}

}  // namespace

CBatchRecords::CBatchRecords(mvCDatabase& database, CServerContext& context, CLogWriter& log)
    : database_(database), context_(context), log_(log) {}

CBatchRecords::~CBatchRecords() = default;

bool CBatchRecords::LoadOpenBatch(std::string& error) {
    error.clear();
    inserter_.reset();  // it was opened on the previous connection
    try {
        CBatchSet all(database_);
        // Opening the full set checks that the table can be read; when Open returns false, so does
        // this call, with error left empty.
        if (!all.Open()) return false;
        all.Close();
        CBatchNumber::Set(FindBatchNumber());
    } catch (const mvCDBException& e) {
        error = e.m_strError;
        return false;
    }
    return RefreshCounters(error);
}

int CBatchRecords::FindBatchNumber() {
    CBatchSet set(database_);
    // The batch number comes first from the open, not held item with the highest sequence.
    set.m_strFilter = "IsOpen = 1 AND IsHeld = 0";
    set.m_strSort = "Sequence DESC";
    set.Requery();
    int number = set.IsEOF() ? 0 : NumberOf(set.m_BatchNo);
    if (number == 0) {
        // With no readable open number, the last normal row by Id gives the next one: "999" gives
        // 1000, which wraps to 1, and an empty table gives 1.
        set.m_strFilter = "IsHeld = 0";
        set.m_strSort = "Id DESC";
        set.Requery();
        number = set.IsEOF() ? 1 : NumberOf(set.m_BatchNo) + 1;
        if (number > CBatchNumber::kLast) number = 1;
    }
    set.Close();
    return number;
}

bool CBatchRecords::RefreshCounters(std::string& error) {
    try {
        const int count = CountItemsInBatch(database_);
        const int normal = QueryNumber(database_, kLastNormalSequence, "Sequence");
        const int held = QueryNumber(database_, kLastHeldSequence, "Sequence");
        context_.openItems.Set(count);
        // Held sequences live above kLastHeldFree; when no held item is above it, the held counter
        // restarts at kFirstHeld.
        context_.sequence.Set(normal, held > kLastHeldFree ? held : CSequenceCounter::kFirstHeld);
    } catch (const mvCDBException& e) {
        error = e.m_strError;
        return false;
    }
    return true;
}

bool CBatchRecords::StoreItem(const CTransaction& t) {
    try {
        if (!inserter_) {
            auto inserter = std::make_unique<CBatchSet>(database_);
            inserter->m_strFilter = "Id = 0";  // an empty set, only for adding rows
            RequireWritten(inserter->Open());
            inserter_ = std::move(inserter);
        }
        CBatchSet& row = *inserter_;
        row.AddNew();
        // A failed encryption becomes an exception, so it is logged and answered like a failed
        // write.
        if (!FillItemRow(row, t, CBatchNumber::Text(), context_.clock.WallTime(), context_.crypto)) {
            throw mvCDBException(batchtext::kNotEncrypted);
        }
        RequireWritten(row.Update());
    } catch (const mvCDBException& e) {
        // Dropped on any failure, so the next call opens a fresh insert set instead of reusing one
        // in an unknown state.
        inserter_.reset();
        LogWriteError(t, e.m_strError);
        return false;
    }
    context_.openItems.Increment();
    return true;
}

void CBatchRecords::LogWriteError(const CTransaction& t, const std::string& error) {
    log_.Log(batchtext::kWriteError, error.c_str(), LastFour(t.account).c_str(), FormatCents(t.authorizeAmount).c_str(),
             t.clientAddress.c_str(), t.hostAuthCode.c_str());
}

std::string CBatchRecords::Decrypted(const std::string& salt, const std::string& cipher) {
    std::string plain;
    context_.crypto.DecryptStrong_db3DES(salt, cipher, plain);
    return plain;
}

int CBatchRecords::MarkOriginalVoid(CTransaction& t) {
    const int id = t.tranCodeId;
    // Record-number voids match on Sequence, account voids of a sale also match the approval code,
    // and voids of a return match the negative amount without it.
    const bool byRecordNo = id == kTranVoidSaleByRecordNo || id == kTranVoidReturnByRecordNo;
    const bool ofReturn = id == kTranVoidReturn || id == kTranVoidReturnByRecordNo;
    const OriginalSearch search = FindOriginal(t, byRecordNo, ofReturn, !byRecordNo && !ofReturn);

    CBatchSet set(database_);
    set.m_strFilter = search.filter;
    set.m_filterParams = search.values;
    try {
        if (!set.Open()) {
            log_.Log(batchtext::kMarkVoidOpenFailed);
            return kOriginalDatabaseError;
        }
    } catch (const mvCDBException& e) {
        log_.Log(batchtext::kMarkVoidError, e.m_strError.c_str());
        return kOriginalDatabaseError;
    }

    // The first row that is neither voided nor debit is voided and the walk stops; when every row
    // is refused, result names the last refusal.
    int result = kOriginalNotFound;
    try {
        for (; !set.IsEOF(); set.MoveNext()) {
            if (IsRefusedOriginal(set, result)) continue;
            // A failed Update throws here and turns into kOriginalDatabaseError.
            RequireWritten(VoidOriginal(set, t));
            result = kOriginalDone;
            break;
        }
        set.Close();
    } catch (const mvCDBException& e) {
        log_.Log(batchtext::kMarkVoidWalkError, e.m_strError.c_str());
        return kOriginalDatabaseError;
    }
    return result;
}

bool CBatchRecords::VoidOriginal(CBatchSet& original, CTransaction& t) {
    const bool fsaReversal = t.tranCodeId == kTranReverseFsaSale;
    // Changes go to a copy, and t is replaced only after the original's Update has succeeded.
    CTransaction voided = t;
    original.Edit();
    voided.responseRecordNo = original.m_Sequence;
    // An FSA reversal writes the new host codes onto the original; every other void copies the
    // original's codes and card data into the answer.
    if (fsaReversal) {
        original.m_AuthCode = t.hostAuthCode;
        original.m_Reference = t.responseRefNo;
    } else {
        voided.hostAuthCode = original.m_AuthCode;
        voided.authCode = original.m_AuthCode;
        voided.responseRefNo = original.m_Reference;
        voided.expDate = Decrypted(original.m_FreeText, original.m_eExpiration);
        voided.cardType = original.m_CardType;
        voided.acqRefData = original.m_PS2000Data;
        voided.originalSettleData = original.m_SettleData;
    }
    // A stored token is passed on as the original token; otherwise the account is decrypted with
    // FreeText as the salt.
    if (original.m_eAccount.rfind(batchtext::kTokenPrefix, 0) == 0) {
        voided.originalToken = original.m_eAccount;
    } else {
        voided.account = Decrypted(original.m_FreeText, original.m_eAccount);
    }
    original.m_Status = batchtext::kStatusVoided;
    // The original is renamed: an FSA reversal keeps that code, a Return becomes a void of a
    // return, and anything else becomes a void of a sale.
    original.m_TranCode = fsaReversal                       ? TranCodeName(kTranReverseFsaSale)
                          : original.m_TranCode == "Return" ? TranCodeName(kTranVoidReturn)
                                                            : TranCodeName(kTranVoidSale);
    original.m_BatchNo = CBatchNumber::Text();
    if (!original.Update()) return false;
    t = voided;
    return true;
}

int CBatchRecords::UpdateOriginal(CTransaction& t) {
    const bool byRecordNo = t.tranCodeId == kTranAdjustByRecordNo || t.tranCodeId == kTranPreAuthCaptureByRecordNo;
    const OriginalSearch search = FindOriginal(t, byRecordNo, false, !byRecordNo);
    // An original that has no gratuity yet is preferred; an adjusted one is found next.
    const std::string filters[] = {search.filter + " AND (GratuityAmount Is Null OR GratuityAmount = 0) ",
                                   search.filter};
    int result = kOriginalNotFound;
    try {
        for (const std::string& filter : filters) {
            CBatchSet set(database_);
            set.m_strFilter = filter;
            set.m_filterParams = search.values;
            // A set that will not open ends the search with no log line.
            if (!set.Open()) return kOriginalDatabaseError;
            for (; !set.IsEOF(); set.MoveNext()) {
                // Rows whose tran code is not Sale, PreAuth, PreAuthCapture or VoiceAuth are
                // passed over without changing result.
                if (IsRefusedOriginal(set, result) || !IsCapturable(set.m_TranCode)) continue;
                RequireWritten(CaptureOriginal(set, t));
                set.Close();
                return kOriginalDone;
            }
            set.Close();
        }
    } catch (const mvCDBException& e) {
        log_.Log(batchtext::kUpdateOriginalError, e.m_strError.c_str());
        return kOriginalDatabaseError;
    }
    return result;
}

bool CBatchRecords::CaptureOriginal(CBatchSet& original, CTransaction& t) {
    original.Edit();
    original.m_PurchaseAmount = FormatCents(t.purchaseAmount);
    original.m_GratuityAmount = FormatCents(t.gratuityAmount);
    original.m_TranCode = TranCodeName(kTranPreAuthCapture);
    original.m_IsHeld = 0;
    // The item leaves the held range, so a held sequence above 9999 is swapped for the next normal
    // sale sequence.
    if (NumberOf(original.m_Sequence) > kLastHeldFree) {
        original.m_Sequence = context_.sequence.NextFor(kTranSale);
    }
    original.m_BatchNo = CBatchNumber::Text();
    original.m_TranAmount = FormatCents(std::to_string(CentsValue(t.purchaseAmount) + CentsValue(t.gratuityAmount)));
    if (!original.Update()) return false;
    // The answer reports the capture under the original's sequence, approval code and reference.
    t.responseRecordNo = original.m_Sequence;
    t.hostAuthCode = original.m_AuthCode;
    t.responseRefNo = original.m_Reference;
    return true;
}

int CBatchRecords::DeleteHolds(CTransaction& t) {
    try {
        CBatchSet held(database_);
        held.m_strFilter = "IsHeld = 1";
        held.m_strSort = "Id";
        if (!held.Open()) return kRcDatabaseError;
        // Held items are looked for first, so an empty hold list answers kRcNoRecordsFound without
        // running the update.
        const bool none = held.IsEOF();
        held.Close();
        if (none) return kRcNoRecordsFound;

        const std::time_t now = context_.clock.WallTime();
        database_.ExecuteSQL(FormatBatchText(kClearHolds, FormatLocalTime(now, "{ ts '%Y-%m-%d %H:%M:%S' }").c_str(),
                                             FormatLocalTime(now, "{ ts '%Y-%m-%d 00:00:00' }").c_str()));
    } catch (const mvCDBException& e) {
        log_.Log(batchtext::kDeleteHoldsError, e.m_strError.c_str());
        return kRcDatabaseError;
    }
    t.isAdminSuccess = true;
    t.adminText = batchtext::kHoldsDeleted;
    t.BuildResponse(std::string(), context_.crypto, context_.parameters);
    return kAdminDone;
}

bool CBatchRecords::WriteScratch(std::string& error) {
    try {
        // A DB_SCRATCH row is added to VERSION and then deleted inside the savepoint, so success
        // shows that the table takes writes and leaves no row behind.
        database_.ExecuteSQL(kScratchSavepoint);
        try {
            CDTBatchVersionSet version(database_);
            RequireWritten(version.Open());
            version.AddNew();
            version.m_Name = batchtext::kScratchName;
            RequireWritten(version.Update());
            database_.ExecuteSQL(kDeleteScratch);
            version.Close();
        } catch (const mvCDBException&) {
            // ROLLBACK TO keeps the savepoint open, so RELEASE is still needed before the error is
            // rethrown.
            database_.ExecuteSQL(kScratchRollback);
            database_.ExecuteSQL(kScratchRelease);
            throw;
        }
        database_.ExecuteSQL(kScratchRelease);
    } catch (const mvCDBException& e) {
        error = e.m_strError;
        return false;
    }
    return true;
}

}  // namespace halvex
