#include "core/Reversal.h"

#include "core/TranCodes.h"
#include "core/TransactionQueue.h"

namespace halvex {

namespace {

constexpr const char* kReversalName = "Reversal";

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
    // Sent as a new request: the host's answer and the original's record go.
    reversal.ClearHostResults();
    reversal.hostRequest.clear();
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
