#pragma once

#include <string>
#include <string_view>

namespace halvex {

// The operation ids of a transaction (TranCodeId). Stored in CTransaction::tranCodeId and
// used by every worker to tell transactions apart.
enum TranCodeId : int {
    kTranInvalid = 0,
    kTranSale = 1,
    kTranReturn = 2,
    kTranVoidSale = 3,
    kTranVoidReturn = 4,
    kTranVoiceAuth = 5,
    kTranAuthOnly = 6,
    kTranZeroAuth = 7,
    kTranPreAuth = 8,
    kTranPreAuthCapture = 9,
    kTranVoidSaleByRecordNo = 10,
    kTranVoidReturnByRecordNo = 11,
    kTranAdjustByRecordNo = 12,
    kTranPreAuthCaptureByRecordNo = 13,
    kTranFsaSale = 14,
    kTranReverseFsaSale = 15,
    kTranBalance = 16,
    kTranDebitSale = 17,
    kTranDebitReversal = 18,
    kTranCreditReversal = 19,
    kTranBatchSummary = 20,
    kTranBatchClose = 21,
    kTranDeleteHolds = 22,
    kTranServerVersion = 23,
};

// The name written in responses for an id; "INVALID" for any id outside the table.
std::string TranCodeName(int id);

// The id of a credit TranCode as received ("Adjust" is PreAuthCapture), or kTranInvalid.
int CreditTranCodeId(std::string_view tranCode);

// Ids the record-number parser handles (10 to 13).
bool IsRecordNumberTranCode(int id);

// Sale-type ids: lane-counted, paced, and stamped by the queue when added.
bool IsSaleType(int id);

// Ids the database thread completes without the host: returns, voice authorisations,
// voids, captures and adjustments. Every other lane request goes to the host.
bool IsCompletedLocally(int id);

// Ids refused while the open batch is full.
bool IsBatchAdmissionCounted(int id);

// Ids whose host record can leave money held at the host (sales and authorisations): an
// outcome that never arrived must be reversed, so an intent is kept before the record leaves.
bool HoldsMoneyAtHost(int id);

// The two reversal ids, which the reversal worker owns from start to end.
bool IsReversal(int id);

}  // namespace halvex
