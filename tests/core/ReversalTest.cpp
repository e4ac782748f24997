/*
 * Checks how a reversal is derived from an authorisation that ended in a host error. The tests
 * cover the tran code chosen for debit versus credit, which reference fields move across, and
 * which per-run state is reset. AnsweredAuthorization fills queue, store, answer and error fields,
 * so each expectation shows whether ReversalOfAuthorization copied, moved or cleared a field.
 * MakeReversal then covers a retry built from an earlier reversal.
 */
#include "core/Reversal.h"

#include <gtest/gtest.h>

#include "core/TranCodes.h"
#include "core/TransactionQueue.h"

namespace halvex::test {
namespace {

// Every field a reversal might copy or clear is non-empty, so the checks can tell the two apart.
// The tran code name stays Sale whatever id is passed.
CTransaction AnsweredAuthorization(int tranCodeId) {
    CTransaction t;
    t.tranCodeId = tranCodeId;
    t.tranCodeName = "Sale";
    t.status = kStatusHostError;
    t.queueId = 17;
    t.storeRowId = 5;
    t.doubtReason = "HostTimeoutOnResponse";
    t.account = "4111111111111111";
    t.authorizeAmount = t.purchaseAmount = "1000";
    t.settleData = "11  10120100        ";
    t.responseRefNo = "123456";
    t.hostAuthCode = "A77777";
    t.responseAcqRefData = "ACQ";
    t.accountToken = "TK:abc|def";
    t.hostResponse = "reply";
    t.errorText = "lost";
    t.isApproved = true;
    return t;
}

TEST(ReversalTest, DebitSaleKeepsItsReferenceForField38) {
    // A debit reversal keeps responseRefNo. It starts as a fresh queued parsed item at attempt 1,
    // with queue and store ids zero and the earlier outcome wiped.
    const CTransaction reversal = ReversalOfAuthorization(AnsweredAuthorization(kTranDebitSale));
    EXPECT_EQ(reversal.tranCodeId, kTranDebitReversal);
    EXPECT_EQ(reversal.tranCodeName, "Reversal");
    EXPECT_EQ(reversal.responseRefNo, "123456");
    EXPECT_EQ(reversal.status, kStatusQueued);
    EXPECT_EQ(reversal.kind, kKindParsed);
    EXPECT_EQ(reversal.reversalAttempt, 1);
    EXPECT_EQ(reversal.queueId, 0);
    EXPECT_EQ(reversal.storeRowId, 0);
    EXPECT_TRUE(reversal.doubtReason.empty());
    EXPECT_TRUE(reversal.hostResponse.empty());
    EXPECT_TRUE(reversal.errorText.empty());
    EXPECT_FALSE(reversal.isApproved);
}

// The credit reversal finds in the authorisation what a void finds in the batch.
TEST(ReversalTest, CreditSaleIsGivenBackWithWhatItsAnswerBrought) {
    const CTransaction reversal = ReversalOfAuthorization(AnsweredAuthorization(kTranSale));
    // The answer moves into the original-transaction fields: hostAuthCode to authCode,
    // responseAcqRefData to acqRefData, settleData to originalSettleData and accountToken to
    // originalToken. The answer fields themselves are emptied.
    EXPECT_EQ(reversal.tranCodeId, kTranCreditReversal);
    EXPECT_EQ(reversal.authCode, "A77777");
    EXPECT_EQ(reversal.acqRefData, "ACQ");
    EXPECT_EQ(reversal.originalSettleData, "11  10120100        ");
    EXPECT_EQ(reversal.originalToken, "TK:abc|def");
    EXPECT_TRUE(reversal.responseRefNo.empty());
    EXPECT_TRUE(reversal.hostAuthCode.empty());
    EXPECT_EQ(reversal.authorizeAmount, "1000");
}

TEST(ReversalTest, CreditSaleWithoutAnAnswerHasNoApprovalCode) {
    // PreAuth takes the credit path too. With the answer cleared, the approval code stays empty
    // while the settle data still carries over.
    CTransaction unanswered = AnsweredAuthorization(kTranPreAuth);
    unanswered.hostAuthCode.clear();
    unanswered.responseAcqRefData.clear();
    const CTransaction reversal = ReversalOfAuthorization(unanswered);
    EXPECT_EQ(reversal.tranCodeId, kTranCreditReversal);
    EXPECT_TRUE(reversal.authCode.empty());
    EXPECT_EQ(reversal.originalSettleData, unanswered.settleData);
}

TEST(ReversalTest, EachRetryCountsItsAttempt) {
    const CTransaction first = ReversalOfAuthorization(AnsweredAuthorization(kTranDebitSale));
    // Reversing a reversal raises the attempt from 1 to 2 and keeps the debit reference, so
    // retries are counted on the derived item.
    const CTransaction second = MakeReversal(first, first.tranCodeId);
    EXPECT_EQ(second.reversalAttempt, 2);
    EXPECT_EQ(second.responseRefNo, "123456");
}

}  // namespace
}  // namespace halvex::test
