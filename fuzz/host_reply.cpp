// The host's reply to an authorisation record, as the host worker interprets it. The
// first byte picks the kind of transaction and card that waits for it; the rest is the
// reply. Its group and field readers are run on it directly as well.
#include <iterator>

#include "core/HostReply.h"
#include "core/TranCodes.h"
#include "core/Transaction.h"
#include "support/FuzzServices.h"

using namespace halvex;

namespace {

CTransaction Waiting(uint8_t choice) {
    static const int kIds[] = {kTranSale,          kTranAuthOnly,       kTranZeroAuth, kTranPreAuth,
                               kTranFsaSale,       kTranReverseFsaSale, kTranBalance,  kTranDebitSale,
                               kTranDebitReversal, kTranCreditReversal, kTranBatchClose};
    static const char* const kCards[] = {"VISA", "M/C", "AMEX", "DCVR", "Debit", "OTHER"};
    CTransaction t;
    t.kind = kKindParsed;
    t.streamType = "Transaction";
    t.tranCodeId = kIds[choice % std::size(kIds)];
    t.accountClass = t.tranCodeId == kTranBatchClose ? kAccountBatchAdmin : kAccountCredit;
    t.cardType = kCards[(choice / std::size(kIds)) % std::size(kCards)];
    t.isSwiped = (choice & 0x80) != 0;
    t.allowPartialAuth = (choice & 0x40) != 0;
    t.cardData = "4111111111111111=2512101";
    t.account = "4111111111111111";
    t.expDate = "1225";
    t.purchaseAmount = "1234";
    t.authorizeAmount = "1234";
    t.laneKey = "0001";
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    CServerContext& context = fuzz::Context();
    CTransaction t = Waiting(data[0]);
    t.hostResponse = fuzz::Text(data + 1, size - 1);
    t.InterpretHostResponse(context.crypto, context.sequence, context.clock);
    if (t.responseFrame.empty()) fuzz::Broken();  // every reply is answered
    context.monitor.Drain();  // the traffic lines a monitor would have taken

    const CHostReply reply(t.hostResponse);
    for (int n = -1; n < 40; ++n) reply.Field(n);
    for (const char* tag : {"A068", "A0VI", "A0DS", "A0SP", "A066", "A014"}) {
        reply.Group(tag);
        CHostReply::GroupValueLength(tag, t.hostResponse);
    }
    return 0;
}
