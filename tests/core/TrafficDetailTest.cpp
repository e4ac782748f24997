// What the traffic list says of an authorisation: the lane, kind and amount, and what it
// came to; never card data.

#include "core/TrafficDetail.h"

#include <gtest/gtest.h>

#include "core/TransactionQueue.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

struct OutcomeCase {
    const char* name;
    int32_t status;
    bool approved;
    bool partial;
    const char* responseText;
    const char* errorText;
    const char* said;
};

const OutcomeCase kOutcomes[] = {
    {"Approved", kStatusApproved, true, false, "", "", "lane LANE7  Sale  10.01  approved"},
    {"Partial", kStatusApproved, true, true, "", "", "lane LANE7  Sale  10.01  partially approved"},
    {"DeclinedWithTheHostsText", kStatusDeclined, false, false, "EXPIRED CARD", "",
     "lane LANE7  Sale  10.01  declined EXPIRED CARD"},
    {"DeclinedWithoutText", kStatusDeclined, false, false, "", "", "lane LANE7  Sale  10.01  declined"},
    // A failure is no decline, whatever the host said before; only the error's first line.
    {"HostError", kStatusHostError, false, false, "DECLINED", "BUSY\r\nsecond line",
     "lane LANE7  Sale  10.01  error 4003 BUSY"},
};

class TrafficOutcomeTest : public testing::TestWithParam<OutcomeCase> {};

TEST_P(TrafficOutcomeTest, SaysWhatTheExchangeCameToAndNoCardData) {
    CTransaction t;
    t.laneKey = "LANE7";
    t.tranCodeName = "Sale";
    t.authorizeAmount = "1001";
    t.account = "4111111111111111";
    t.expDate = "1230";
    t.cardData = "%B4111111111111111^TEST/CARD^3012?";
    t.status = GetParam().status;
    t.isApproved = GetParam().approved;
    t.isPartialApproval = GetParam().partial;
    t.responseText = GetParam().responseText;
    t.errorText = GetParam().errorText;
    EXPECT_EQ(AuthTrafficDetail(t), "lane LANE7  Sale  10.01");
    const std::string said = AuthOutcomeDetail(t);
    EXPECT_EQ(said, GetParam().said);
    for (const char* secret : {"4111", "1230", "3012"}) EXPECT_EQ(said.find(secret), std::string::npos) << secret;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, TrafficOutcomeTest, testing::ValuesIn(kOutcomes), CaseName());

}  // namespace
}  // namespace halvex::test
