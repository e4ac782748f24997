#include "core/Reversal.h"

#include "core/TranCodes.h"
#include "core/TransactionQueue.h"

namespace halvex {

namespace {

constexpr const char* kReversalName = "Reversal";

// Empties what the host wrote, so that the reversal goes out as a new request.
void ClearResultsForReversal(CTransaction& t) {
    t.hostRequest.clear();
    t.hostResponse.clear();
    t.hostAuthCode.clear();
    t.errorText.clear();
    t.responseText.clear();
    t.responseRecordNo.clear();
    t.cvvResult.clear();
    t.avsResult.clear();
    t.balanceAmount.clear();
    t.responseAcqRefData.clear();
    t.accountToken.clear();
    t.hostDate.clear();
    t.hostTime.clear();
    t.adminText.clear();
    for (std::string* total : {&t.batchNo, &t.batchItemCount, &t.netBatchTotal, &t.creditPurchaseCount,
                               &t.creditPurchaseAmount, &t.creditReturnCount, &t.creditReturnAmount,
                               &t.debitPurchaseCount, &t.debitPurchaseAmount, &t.debitReturnCount,
                               &t.debitReturnAmount, &t.controlNo}) {
        total->clear();
    }
    t.isApproved = false;
    t.isCaptured = false;
    t.isAdminSuccess = false;
    t.hostErrorCode = 0;
}

}  // namespace

CTransaction MakeReversal(const CTransaction& original, int32_t reversalTranCodeId) {
    CTransaction reversal = original;
    reversal.tranCodeId = reversalTranCodeId;
    reversal.tranCodeName = kReversalName;
    reversal.status = kStatusQueued;
    reversal.kind = kKindParsed;
    reversal.queueId = 0;
    reversal.storeRowId = 0;
    reversal.doubtReason.clear();
    reversal.useDialRetry = false;
    ClearResultsForReversal(reversal);
    if (reversalTranCodeId == kTranCreditReversal) reversal.responseRefNo.clear();
    ++reversal.reversalAttempt;
    return reversal;
}

CTransaction ReversalOfAuthorization(const CTransaction& authorization) {
    if (authorization.tranCodeId == kTranDebitSale) return MakeReversal(authorization, kTranDebitReversal);
    // The credit reversal reads the original's approval data where a void finds it in the batch.
    CTransaction original = authorization;
    original.authCode = authorization.hostAuthCode;
    original.acqRefData = authorization.responseAcqRefData;
    original.originalSettleData = authorization.settleData;
    original.originalToken = authorization.accountToken;
    return MakeReversal(original, kTranCreditReversal);
}

}  // namespace halvex
