#include "batch/BatchItemRow.h"

#include <gtest/gtest.h>

#include "batch/BatchSet.h"
#include "batch/db/Database.h"
#include "core/CryptoFixture.h"
#include "security/CryptoService.h"

namespace halvex::test {
namespace {

class BatchItemRowTest : public CryptoFixture {};

// Free texts a lane sends are stored as they came, except for card numbers in them.
TEST_F(BatchItemRowTest, CardNumbersInMemoAndTraceAreStoredMasked) {
    CTransaction sale;
    sale.account = "4111111111111111";
    sale.expDate = "1225";
    sale.memo = "card 4000-0566-5566-5556";
    sale.userTraceData = "T " + std::string(40, 'x') + "4000 0566 5566 5556";  // the number crosses the column's end
    mvCDatabase database;
    CBatchSet row(database);
    ASSERT_TRUE(FillItemRow(row, sale, "001", 1700000000, context_.crypto));
    EXPECT_EQ(row.m_Memo, "card XXXX-XXXX-XXXX-5556");
    EXPECT_EQ(row.m_TraceData, "T " + std::string(40, 'x') + "XXXX XXX");
}

}  // namespace
}  // namespace halvex::test
