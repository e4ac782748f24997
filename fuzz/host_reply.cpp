// The host's reply to an authorisation record, as the host worker interprets it. The
// first byte picks the request that waits for it (parsed from a lane's field list once,
// with its host record built); the rest is the reply. Its group and field readers are run
// on it directly as well, and so is the check that decides whether it may be read at all.
#include <string>
#include <vector>

#include "base/ControlMarks.h"
#include "core/RequestCrypto.h"
#include "core/Transaction.h"
#include "core/hostrecord/HostReply.h"
#include "core/hostrecord/HostReplyCheck.h"
#include "support/FuzzServices.h"

using namespace halvex;

namespace {

// The pieces of each request's field list, joined by FS.
const std::vector<std::vector<std::string>> kWaitingRequests = {
    {"TranType=Credit", "TranCode=Sale", "AcctNo=4111111111111111", "ExpDate=1225", "Purchase=12.34"},
    {"TranType=Credit", "TranCode=Sale", "Track2=4111111111111111=2512101", "Purchase=12.34", "PartialAuth=Allow"},
    {"TranType=Credit", "TranCode=AuthOnly", "AcctNo=5499990123456781", "ExpDate=1225", "Purchase=12.34",
     "Authorize=12.34"},
    {"TranType=Debit", "TranCode=Sale", "Track2=4111111111111111=2512101", "Purchase=20.00", "CashBack=5.00",
     "PINBlock=0123456789ABCDEF", "DervdKey=FFFF9876543210E00001"},
    {"TranType=Credit", "TranCode=Balance", "Track2=4111111111111111=2512101", "Purchase=0.00"},
    {"TranType=Credit", "TranCode=FSASale", "Track2=4111111111111111=2512101", "Purchase=12.34",
     "FSAPrescription=5.00"},
};

std::string FieldList(const std::vector<std::string>& pieces) {
    std::string list = "TStream=Transaction";
    for (const char* common : {"MerchantID=123456", "ClientID=C1", "InvoiceNo=100", "RefNo=200"})
        list += std::string(1, kFs) + common;
    for (const std::string& piece : pieces) list += kFs + piece;
    return list;
}

const std::vector<CTransaction>& Waiting() {
    static const std::vector<CTransaction> waiting = [] {
        std::vector<CTransaction> parsed;
        for (const auto& pieces : kWaitingRequests) {
            std::string frame;
            CLaneCipher::CRequestKey key;
            if (!fuzz::Lane().BuildRequestFrame(FieldList(pieces), std::string(), key, frame)) fuzz::Broken();
            frame.pop_back();
            CTransaction t;
            t.Parse(frame, fuzz::Crypto(), fuzz::Context().parameters, 0);
            ReleaseRequestKey(fuzz::Crypto(), t.keyBlock);
            t.keyBlock.clear();  // answered in clear: no RSA unwrap for every reply
            if (t.kind != kKindParsed) fuzz::Broken();
            t.BuildHostRequest(fuzz::Context().parameters, fuzz::Context().clock);
            parsed.push_back(t);
        }
        return parsed;
    }();
    return waiting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    CServerContext& context = fuzz::Context();
    CTransaction t = Waiting()[data[0] % Waiting().size()];
    t.hostResponse = fuzz::Text(data + 1, size - 1);
    IsReadableHostReply(t.hostResponse);
    t.InterpretHostResponse(context.crypto, context.parameters, context.sequence, context.clock);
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
