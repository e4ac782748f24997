/*
 * Exercises the reversals kept in STORE_AND_FORWARD. KeepPending and KeepIntent write an encrypted
 * transaction, and MakePending turns an intent into a pending reversal. LoadPending decrypts what
 * is pending, and Forget deletes a row. The Status column, read raw, shows each state: 1 after
 * KeepPending, 3 for an intent, and 2 for a row that could not be read.
 */
#include "batch/StoredReversals.h"

#include <gtest/gtest.h>

#include "base/log/LogWriter.h"
#include "batch/TerminalDatabase.h"
#include "batch/TerminalDbFixture.h"
#include "batch/db/DBException.h"
#include "core/CryptoFixture.h"
#include "core/TranCodes.h"
#include "support/Process.h"

namespace halvex::test {
namespace {

// The kept reversals in a fresh terminal database, with the crypto service started.
class StoredReversalsTest : public CryptoFixture {
protected:
    // The crypto service starts first, since the store encrypts with it.
    void SetUp() override {
        CryptoFixture::SetUp();
        std::string path, error;
        ASSERT_TRUE(CreateTerminalDatabase(path, error)) << error;
        ASSERT_TRUE(db_.Open(path));
    }

    static CTransaction Reversal(const std::string& amount) {
        CTransaction t;
        t.tranCodeId = kTranCreditReversal;
        t.tranCodeName = "Reversal";
        t.kind = kKindParsed;
        t.account = "4111111111111111";
        t.expDate = "1230";
        t.purchaseAmount = amount;
        t.reversalAttempt = 1;
        return t;
    }

    // Reads a column straight from the table, without the store's decryption.
    std::string Column(const std::string& column, int64_t id) {
        return QueryValue(db_, "SELECT " + column + " FROM STORE_AND_FORWARD WHERE Id = ?", column, {id});
    }

    mvCDatabase db_;
    CStoredReversals store_{context_.crypto, clock_, CLogWriter::Instance()};
};

TEST_F(StoredReversalsTest, KeptUnderTheFieldCipherUntilForgotten) {
    // Ids grow with each row kept, and LoadPending returns rows in that order.
    const int64_t first = store_.KeepPending(db_, Reversal("1000"));
    const int64_t second = store_.KeepPending(db_, Reversal("2000"));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, first);
    const std::string request = Column("Request", first);
    // The stored request holds neither the account nor the transaction name in plain text.
    EXPECT_EQ(request.find("4111"), std::string::npos) << request;
    EXPECT_EQ(request.find("Reversal"), std::string::npos);
    EXPECT_EQ(Column("Status", first), "1");

    std::vector<IReversalStore::Kept> kept = store_.LoadPending();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].id, first);
    EXPECT_FALSE(kept[0].wasIntent);
    // created is the fixture clock's wall time when the row was kept.
    EXPECT_EQ(kept[0].created, clock_.WallTime());
    EXPECT_EQ(kept[0].transaction.account, "4111111111111111");
    EXPECT_EQ(kept[0].transaction.purchaseAmount, "1000");
    EXPECT_EQ(kept[1].transaction.purchaseAmount, "2000");

    store_.Forget(db_, first);
    kept = store_.LoadPending();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, second);
    EXPECT_THROW(store_.Forget(db_, first), mvCDBException);  // a row that must be there and is not
}

// An intent left by a run that never learnt its outcome is a reversal from the next start on;
// one whose outcome was unknown at run time became one then, with what was known.
TEST_F(StoredReversalsTest, IntentsBecomePendingReversals) {
    const int64_t left = store_.KeepIntent(db_, Reversal("1000"));
    const int64_t inDoubt = store_.KeepIntent(db_, Reversal("2000"));
    EXPECT_EQ(Column("Status", left), "3");
    CTransaction known = Reversal("2000");
    known.authCode = "A11111";
    // MakePending stores the known transaction in place of the intent, so the loaded reversal
    // carries auth code A11111.
    store_.MakePending(db_, inDoubt, known);
    EXPECT_EQ(Column("Status", inDoubt), "1");
    EXPECT_THROW(store_.MakePending(db_, inDoubt, known), mvCDBException);  // only an intent becomes one

    // LoadPending also picks up the intent still at status 3, moving it to status 1 as it loads
    // it, ahead of the one made pending by Id.
    const std::vector<IReversalStore::Kept> kept = store_.LoadPending();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(kept[0].wasIntent);
    EXPECT_EQ(kept[0].transaction.purchaseAmount, "1000");
    EXPECT_FALSE(kept[1].wasIntent);
    EXPECT_EQ(kept[1].transaction.authCode, "A11111");
    EXPECT_EQ(Column("Status", left), "1");
    EXPECT_FALSE(store_.LoadPending()[0].wasIntent);  // converted once, for good
}

TEST_F(StoredReversalsTest, UnreadableRowIsSetAsideAndNeverQueued) {
    const int64_t id = store_.KeepPending(db_, Reversal("1000"));
    // The request is replaced with text the field cipher cannot read.
    db_.ExecuteSQL("UPDATE STORE_AND_FORWARD SET Request = '00:ABCD' WHERE Id = ?", false, {id});
    // The unreadable row is marked status 2 and logged instead of being loaded, and a second load
    // still skips it.
    EXPECT_TRUE(store_.LoadPending().empty());
    EXPECT_EQ(Column("Status", id), "2");
    EXPECT_TRUE(store_.LoadPending().empty());
    CLogWriter::Instance().Flush();
    EXPECT_NE(ReadLogs(workingDir_.Path()).find("Could Not Be Read - Set Aside"), std::string::npos);
}

}  // namespace
}  // namespace halvex::test
