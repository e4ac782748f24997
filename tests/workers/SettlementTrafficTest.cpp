// The traffic line that ends a settlement: the host's answer line only when it answered,
// then the batch and the outcome with its control number.

#include "workers/SettlementTraffic.h"

#include <gtest/gtest.h>

#include "support/CaseName.h"

namespace halvex::test {
namespace {

// One way a settlement can end. `dial` picks "(Dial)" or "(IP)" in the expected line. `answered`
// picks "Batch Response Received" or "No Batch Response". `accepted` picks "accepted" with a
// control number, or "refused" with the host text.
struct EndCase {
    const char* name;
    bool dial;
    bool answered;
    bool accepted;
    const char* adminText;
    const char* errorText;
    const char* line;
};

// In RefusedOverDial the expected line keeps only the admin text before its "\r\n". In the
// unanswered cases the line ends with the error text instead of the admin text.
const EndCase kEnds[] = {
    {"AcceptedOverIp", false, true, true, "Batch Closed.", "",
     "Batch Response Received (IP) from FDMS.  batch 004  3 items  net -1.50  accepted, control number 000123"},
    {"RefusedOverDial", true, true, false, "DETAIL REFUSED\r\nmore", "",
     "Batch Response Received (Dial) from FDMS.  batch 004  3 items  net -1.50  refused: DETAIL REFUSED"},
    {"Unanswered", false, false, false, "", "No Answer To The Settlement Trailer",
     "No Batch Response (IP) from FDMS.  batch 004  3 items  net -1.50  not settled: No Answer To The Settlement "
     "Trailer"},
    {"LineLost", true, false, false, "", "Lost Carrier During Batch Upload.",
     "No Batch Response (Dial) from FDMS.  batch 004  3 items  net -1.50  not settled: Lost Carrier During Batch "
     "Upload."},
};

class SettlementTrafficTest : public testing::TestWithParam<EndCase> {};

TEST_P(SettlementTrafficTest, SaysHowTheSettlementEnded) {
    SettlementEntry entry;
    entry.batchNo = "004";
    entry.itemCount = 3;
    // -150 cents is expected as "net -1.50" in every case.
    entry.netCents = -150;
    CTransaction t;
    t.isAdminSuccess = GetParam().accepted;
    t.adminText = GetParam().adminText;
    t.errorText = GetParam().errorText;
    // Only an accepted settlement carries a control number, so only its expected line ends with
    // one.
    t.controlNo = GetParam().accepted ? "000123" : "";
    EXPECT_EQ(SettlementTrafficLine(GetParam().dial, GetParam().answered, entry, t), GetParam().line);
}

// Each case of kEnds becomes one instance of the test, named through CaseName.
INSTANTIATE_TEST_SUITE_P(Ends, SettlementTrafficTest, testing::ValuesIn(kEnds), CaseName());

}  // namespace
}  // namespace halvex::test
