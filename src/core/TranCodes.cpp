/*
 * Maps TranCode ids to the names that responses write and the names that credit requests send, and
 * classifies ids for the workers. Names come from one table scanned in order. The classifiers test
 * id ranges and lists directly, so they depend on the enum numbering staying as it is.
 */
#include "core/TranCodes.h"

#include <array>

namespace halvex {

namespace {

struct TranCodeRow {
    int id;
    const char* received;  // as a credit request names it; nullptr when none
    const char* written;
};

// The credit rows carry the name a request uses; the others are written only.
constexpr std::array<TranCodeRow, 24> kTranCodes{{
    {kTranSale, "Sale", "Sale"},
    {kTranReturn, "Return", "Return"},
    {kTranVoidSale, "VoidSale", "VoidSale"},
    {kTranVoidReturn, "VoidReturn", "VoidReturn"},
    {kTranVoiceAuth, "VoiceAuth", "VoiceAuth"},
    {kTranAuthOnly, "AuthOnly", "AuthOnly"},
    {kTranZeroAuth, "ZeroAuth", "ZeroAuth"},
    {kTranPreAuth, "PreAuth", "PreAuth"},
    {kTranPreAuthCapture, "PreAuthCapture", "PreAuthCapture"},
    {kTranPreAuthCapture, "Adjust", "PreAuthCapture"},
    {kTranVoidSaleByRecordNo, "VoidSaleByRecordNo", "VoidSaleByRecordNo"},
    {kTranVoidReturnByRecordNo, "VoidReturnByRecordNo", "VoidReturnByRecordNo"},
    {kTranAdjustByRecordNo, "AdjustByRecordNo", "AdjustByRecordNo"},
    {kTranPreAuthCaptureByRecordNo, "PreAuthCaptureByRecordNo", "PreAuthCaptureByRecordNo"},
    {kTranFsaSale, "FSASale", "FSASale"},
    {kTranReverseFsaSale, "ReverseFSASale", "ReverseFSASale"},
    {kTranBalance, "Balance", "Balance"},
    {kTranDebitSale, nullptr, "Sale"},
    {kTranDebitReversal, nullptr, "Reversal"},
    {kTranCreditReversal, nullptr, "Reversal"},
    {kTranBatchSummary, nullptr, "BatchSummary"},
    {kTranBatchClose, nullptr, "BatchClose"},
    {kTranDeleteHolds, nullptr, "DeleteHolds"},
    {kTranServerVersion, nullptr, "ServerVersion"},
}};

}  // namespace

// The first matching row wins. PreAuthCapture has two rows, and both write "PreAuthCapture". The
// debit and credit rows share "Sale" and "Reversal", so the written name alone does not tell them
// apart.
std::string TranCodeName(int id) {
    for (const auto& row : kTranCodes) {
        if (row.id == id) return row.written;
    }
    return "INVALID";
}

// Written-only rows are skipped, so "BatchClose", "Reversal" or a case variant such as "sale" give
// kTranInvalid, while "Adjust" gives 9.
int CreditTranCodeId(std::string_view tranCode) {
    for (const auto& row : kTranCodes) {
        if (row.received != nullptr && tranCode == row.received) return row.id;
    }
    return kTranInvalid;
}

// Relies on ids 10 to 13 being exactly the four ByRecordNo codes.
bool IsRecordNumberTranCode(int id) { return id >= kTranVoidSaleByRecordNo && id <= kTranPreAuthCaptureByRecordNo; }

bool IsSaleType(int id) {
    switch (id) {
        case kTranSale:
        case kTranAuthOnly:
        case kTranZeroAuth:
        case kTranPreAuth:
        case kTranFsaSale:
        case kTranDebitSale: return true;
        default: return false;
    }
}

// Ids 2 to 5 (Return, VoidSale, VoidReturn, VoiceAuth) and ids 9 to 13 (PreAuthCapture and the
// record-number operations).
bool IsCompletedLocally(int id) {
    return (id >= kTranReturn && id <= kTranVoiceAuth) ||
           (id >= kTranPreAuthCapture && id <= kTranPreAuthCaptureByRecordNo);
}

// Sale types plus Return and VoiceAuth. Voids, captures and batch administration are still let in
// when the batch is full.
bool IsBatchAdmissionCounted(int id) { return IsSaleType(id) || id == kTranReturn || id == kTranVoiceAuth; }

// A zero-amount authorisation holds nothing.
bool HoldsMoneyAtHost(int id) { return IsSaleType(id) && id != kTranZeroAuth; }

bool IsReversal(int id) { return id == kTranDebitReversal || id == kTranCreditReversal; }

}  // namespace halvex
