/*
 * Supplies benchmarks with a ready-made approved keyed VISA sale, as the host worker would hand it
 * over. The authorised amount 2500 is purchase 2250 plus gratuity 250, and the response record
 * number is taken from the caller's sequence counter, so every item built this way draws on the
 * one counter passed in.
 */
#pragma once

#include "core/SequenceCounter.h"
#include "core/TranCodes.h"
#include "core/Transaction.h"
#include "core/TransactionQueue.h"

namespace halvex {

// A keyed credit sale as the host worker hands it over, approved.
inline CTransaction ApprovedSale(CSequenceCounter& sequence) {
    CTransaction t;
    t.kind = kKindParsed;
    t.status = kStatusApproved;
    t.tranCodeId = 1;
    t.tranCodeName = "Sale";
    t.streamType = "Transaction";
    t.account = "4111111111111111";
    t.expDate = "1225";
    t.cardType = "VISA";
    t.purchaseAmount = "2250";
    t.gratuityAmount = "250";
    t.authorizeAmount = "2500";
    t.invoiceNo = "INV0001";
    t.refNo = "REF0001";
    t.clientAddress = "127.0.0.1:50000";
    t.isApproved = true;
    t.hostAuthCode = "123456";
    t.hostDate = "010226";
    t.hostTime = "120000";
    t.responseRecordNo = sequence.NextFor(1);
    return t;
}

}  // namespace halvex
