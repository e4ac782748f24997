/*
 * Tests how a parsed CTransaction builds its answer frame. It covers the encrypted result
 * document, the clear 4020 error when encryption fails, clear error documents for rejected
 * requests, local completion, the server version answer and the log entry for a built response.
 * Requests come from the fixture's lane and are parsed with its crypto context. lane_->OpenAnswer
 * decrypts an answer frame so it can be compared with ResultDocument or searched for single
 * elements.
 */
#include <gtest/gtest.h>

#include "core/CmdResponse.h"
#include "core/CryptoFixture.h"
#include "core/ResponseDocument.h"
#include "core/ReturnCodes.h"
#include "core/TranCodes.h"
#include "core/Transaction.h"

namespace halvex::test {
namespace {

class TransactionResponseTest : public CryptoFixture {
protected:
    // A request as a lane sends it, parsed.
    CTransaction Parsed(const std::vector<std::string>& base, std::initializer_list<std::string> edits = {}) {
        // The check is non-fatal: a request that did not parse to a tran code is reported with its
        // return code. The client address is set because the response log entry names it.
        CTransaction t;
        t.Parse(lane_->RequestFrame(FieldList(base, edits), "TR"), context_.crypto, context_.parameters,
                context_.openItems.Get());
        EXPECT_NE(t.tranCodeId, 0) << t.returnCode;
        t.clientAddress = "127.0.0.1:0004";
        return t;
    }

    // The expected clear error frame: the 'E' document for the code, text and trace, framed
    // without encryption.
    static std::string ClearError(int code, const char* text, const std::string& trace) {
        return FrameResponse(CCmdResponse().Document(code, 'E', text, trace), false);
    }
};

TEST_F(TransactionResponseTest, FinalAnswerIsTheResultDocumentEncryptedUnderTheKeyBlock) {
    CTransaction t = Parsed(kSwipedSale);
    t.isApproved = true;
    t.responseText = "APPROVED";
    t.hostAuthCode = "123456";
    const std::string frame = t.BuildResponse("unused", context_.crypto, context_.parameters);
    // BuildResponse also keeps the frame it returns in responseFrame.
    EXPECT_EQ(t.responseFrame, frame);
    // The answer begins with FS, mode 200 and STX, with no trace text ahead of the FS.
    EXPECT_EQ(frame.substr(0, 5),
              "\x1c"
              "200\x02");
    EXPECT_EQ(lane_->OpenAnswer(frame), ResultDocument(t, context_.parameters));
    EXPECT_EQ(t.kind, kKindParsed);
}

TEST_F(TransactionResponseTest, AnswerThatCannotBeEncryptedBecomesTheClear4020) {
    // An empty, odd-length or unusable key block cannot encrypt the answer. The transaction is
    // then marked rejected, and the clear 4020 document is returned instead.
    for (const char* keyBlock : {"", "ABC", "0102030405"}) {
        CTransaction t = Parsed(kSwipedSale);
        t.keyBlock = keyBlock;
        EXPECT_EQ(t.BuildResponse("", context_.crypto, context_.parameters),
                  ClearError(4020, "Internal Server Error! Could Not Encrypt Response CALL PROVIDER.", "TR"))
            << keyBlock;
        EXPECT_EQ(t.kind, kKindRejected);
    }
}

TEST_F(TransactionResponseTest, ErrorDocumentOfARejectedRequestGoesOutInClear) {
    CTransaction t;
    t.Parse(lane_->RequestFrame(FieldList(kKeyedSale, {"AcctNo=4111111111111112"}), "TR"), context_.crypto,
            context_.parameters, context_.openItems.Get());
    ASSERT_EQ(t.kind, kKindRejected);
    // 4017 comes from the account's check digit. The error document goes out unencrypted even
    // though the request was encrypted.
    EXPECT_EQ(t.BuildErrorResponse(), ClearError(4017, "Invalid Check Digit. Check Acct Number.", "TR"));
}

TEST_F(TransactionResponseTest, LocalCompletionEchoesTheRequestAuthCode) {
    SetParameters({{7, "1"}});
    for (const char* tranCode : {"VoidSale", "VoiceAuth", "PreAuthCapture"}) {
        CTransaction t = Parsed(kKeyedSale, {std::string("TranCode=") + tranCode, "AuthCode=A1B2C3"});
        // A host code of blanks counts as none, so the request's AuthCode is copied in and echoed
        // in the answer.
        t.hostAuthCode = "  ";
        const std::string document = lane_->OpenAnswer(t.CompleteLocally(context_.crypto, context_.parameters));
        EXPECT_TRUE(t.isApproved && t.isCaptured);
        EXPECT_EQ(t.hostAuthCode, "A1B2C3");
        EXPECT_NE(document.find("\t\t<AuthCode>A1B2C3</AuthCode>\r\n"), std::string::npos) << tranCode;
        EXPECT_NE(document.find("<CaptureStatus>Captured</CaptureStatus>"), std::string::npos);
    }

    // A real host code is not replaced by the request's AuthCode.
    CTransaction keepsHostCode = Parsed(kKeyedSale, {"TranCode=VoidSale", "AuthCode=A1B2C3"});
    keepsHostCode.hostAuthCode = "999999";
    keepsHostCode.CompleteLocally(context_.crypto, context_.parameters);
    EXPECT_EQ(keepsHostCode.hostAuthCode, "999999");

    CTransaction sale = Parsed(kKeyedSale, {"AuthCode=A1B2C3"});
    sale.isApproved = true;
    // An approved sale with no host code does not echo the request's AuthCode into its answer.
    EXPECT_EQ(lane_->OpenAnswer(sale.BuildResponse("", context_.crypto, context_.parameters)).find("<AuthCode>"),
              std::string::npos);
}

// A batch summary completes locally as an admin success with ResponseOrigin Server, not as an
// approval.
TEST_F(TransactionResponseTest, BatchSummaryCompletesLocallyAsSuccess) {
    CTransaction t = Parsed(kAdmin);
    t.batchNo = "001";
    t.batchItemCount = "0";
    t.netBatchTotal = "0.00";
    const std::string document = lane_->OpenAnswer(t.CompleteLocally(context_.crypto, context_.parameters));
    EXPECT_TRUE(t.isAdminSuccess);
    EXPECT_FALSE(t.isApproved);
    EXPECT_EQ(document, ResultDocument(t, context_.parameters));
    EXPECT_NE(document.find("<ResponseOrigin>Server</ResponseOrigin>"), std::string::npos);
    EXPECT_NE(document.find("<CmdStatus>Success</CmdStatus>"), std::string::npos);
}

TEST_F(TransactionResponseTest, ServerVersionAnswer) {
    CTransaction t = Parsed(kAdmin, {"TranCode=ServerVersion"});
    EXPECT_EQ(lane_->OpenAnswer(t.BuildServerVersionResponse(context_.crypto)), ServerVersionDocument("TR"));

    // Without a key block the version answer falls back to the clear 4020 and the transaction
    // becomes rejected.
    t.keyBlock.clear();
    EXPECT_EQ(t.BuildServerVersionResponse(context_.crypto),
              ClearError(4020, "Internal Server Error! Could Not Encrypt Response CALL PROVIDER.", "TR"));
    EXPECT_EQ(t.kind, kKindRejected);
}

TEST_F(TransactionResponseTest, BuildingTheAnswerIsLoggedWithTheMaskedDocument) {
    CTransaction t = Parsed(kSwipedSale);
    t.BuildResponse("", context_.crypto, context_.parameters);
    // Flushed so the files under MOVAREL_LOGS hold the entry before they are read.
    CLogWriter::Instance().Flush();
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator("MOVAREL_LOGS")) log += ReadFile(entry.path());
    EXPECT_NE(log.find("Response Built [<?xml"), std::string::npos);
    EXPECT_NE(log.find("] for 127.0.0.1:0004"), std::string::npos);
    // The swiped card number must not appear in full anywhere in the logged document.
    EXPECT_EQ(log.find("4111111111111111"), std::string::npos);
}

}  // namespace
}  // namespace halvex::test
