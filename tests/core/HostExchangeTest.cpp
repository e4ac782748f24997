/*
 * Runs parsed requests through BuildHostRequest and checks the record against parts written by
 * hand with the fixture helpers. It then feeds a host reply to InterpretHostResponse and compares
 * the decrypted answer with ResultDocument.
 */
#include <gtest/gtest.h>

#include "core/CryptoFixture.h"
#include "core/HostRecordFixture.h"
#include "core/ResponseDocument.h"

namespace halvex::test {
namespace {

// A request from a lane through its host record and the host's reply to the encrypted
// answer the lane opens.
class HostExchangeTest : public CryptoFixture {
protected:
    CTransaction Parsed(const std::vector<std::string>& base) {
        CTransaction t;
        // The request goes through the lane's own frame, so Parse also has to take the frame
        // apart; a wrong kind fails here with the return code printed.
        t.Parse(lane_->RequestFrame(FieldList(base), "TR"), context_.crypto, context_.parameters,
                context_.openItems.Get());
        EXPECT_EQ(t.kind, kKindParsed) << t.returnCode;
        return t;
    }
};

TEST_F(HostExchangeTest, SwipedSaleRecordAndItsEncryptedApproval) {
    CTransaction t = Parsed(kSwipedSale);
    t.BuildHostRequest(context_.parameters, clock_);
    EXPECT_EQ(t.hostRequest,
              Record({kHeader, kBitmapSwiped, "11", "1234", kTrack, kVisaRef + "A0VI000" + kA069, "90", "1", "00"}));

    // A reply of 1, AP012345 and 1114 is taken as an approval, and the six characters after AP
    // become the AuthCode 012345.
    t.hostResponse = Record({"1", "AP012345", "1114"});
    t.InterpretHostResponse(context_.crypto, context_.parameters, context_.sequence, clock_);
    ASSERT_TRUE(t.isApproved);
    const std::string document = lane_->OpenAnswer(t.responseFrame);
    EXPECT_EQ(document, ResultDocument(t, context_.parameters));
    EXPECT_NE(document.find("<AuthCode>012345</AuthCode>"), std::string::npos);
}

TEST_F(HostExchangeTest, DebitSaleWithCashBackCarriesItInField39) {
    CTransaction t = Parsed(kDebitSale);  // 20.00 and 5.00 cash back
    t.BuildHostRequest(context_.parameters, clock_);
    // Purchase 20.00 plus cash back 5.00 gives the authorized amount 2500, which the record holds
    // right after a 13 field; the cash back alone, 500, ends the record.
    EXPECT_EQ(t.settleData.substr(0, 2), "13");
    EXPECT_TRUE(t.hostRequest.ends_with(kFsText + "500" + kFsText)) << "field 39 comes last";
    EXPECT_NE(t.hostRequest.find(kFsText + "13" + kFsText + "2500" + kFsText), std::string::npos);
}

}  // namespace
}  // namespace halvex::test
