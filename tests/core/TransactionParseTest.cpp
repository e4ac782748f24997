/*
 * Tests how CTransaction::Parse turns a lane's request frame into a transaction. A frame is trace
 * text, an FS, a three-character mode, an STX, then the encrypted payload with a key block between
 * DC1 and DC2. Each test parses through the fixture's crypto, parameters and open items, then
 * checks the resulting kind, return code, trace, tran code and frame text. Frame-level refusals
 * are table-driven, while encrypted sales, mode M, field-list rejections and exclusive batch work
 * get single tests. A second table encrypts card-reader track data under a DUKPT data key, so the
 * parser's replacement of keyed card fields and its reader return codes can be checked.
 */
#include <gtest/gtest.h>

#include "core/CryptoFixture.h"
#include "core/ReturnCodes.h"
#include "core/TranCodes.h"
#include "core/Transaction.h"
#include "security/CipherLibrary.h"
#include "security/Dukpt.h"
#include "security/Hex.h"
#include "security/OpenSslHandles.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

using TransactionParseTest = CryptoFixture;

// One frame that is refused or aborted before its field list is read, with the kind, return code
// and trace text Parse must leave.
struct FrameCase {
    const char* name;
    std::string frame;
    uint32_t kind;
    int returnCode;
    // The text before the FS when an STX follows the FS. When there is no FS, or no STX after it,
    // this is the whole frame, as in NoFs, FsWithoutStx and StxOnlyBeforeFs.
    const char* userTrace;
};

// Lets gtest print a case by its name alone instead of dumping the frame bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// One-character strings of the frame's control characters, so the table can build frames by
// joining pieces with +.
const std::string FS(1, kFs);
const std::string STX(1, kStx);
const std::string DC1(1, kDc1);
const std::string DC2(1, kDc2);

// Frames refused before any decryption.
const FrameCase kFrames[] = {
    {"Empty", "", kKindRejected, 4010, ""},
    {"NoFs", "TRACE" + STX + "abc", kKindRejected, 4010,
     "TRACE\x02"
     "abc"},
    {"FsWithoutStx", "TRACE" + FS + "200abc", kKindRejected, 4010,
     "TRACE\x1c"
     "200abc"},
    {"StxOnlyBeforeFs", STX + "T" + FS + "200", kKindRejected, 4010,
     "\x02T\x1c"
     "200"},
    {"OneCharacterAfterFs", "T" + FS + STX, kKindRejected, 4010, "T"},
    {"ClearText", "T" + FS + "000" + STX + "TStream=Admin", kKindRejected, 4005, "T"},
    {"OldClient", "T" + FS + "100" + STX + "x", kKindRejected, 4006, "T"},
    {"WeakEncryption", "T" + FS + "E00" + STX + "x", kKindRejected, 4004, "T"},
    {"UnknownMode", "T" + FS + "X00" + STX + "x", kKindRejected, 4010, "T"},
    {"LowerCaseMode", "T" + FS + "m00" + STX + "x", kKindRejected, 4010, "T"},
    {"Abort", "T" + FS + "A00" + STX + "anything", kKindAbort, 4010, "T"},
    {"NoKeyBlock", "T" + FS + "200" + STX + "ABCD", kKindRejected, 4011, "T"},
    {"KeyBlockNotClosed", "T" + FS + "200" + STX + "ABCD" + DC1 + "0102", kKindRejected, 4011, "T"},
    {"KeyBlockBeforeStx", "T" + FS + "2" + DC1 + "0102" + DC2 + STX + "ABCD", kKindRejected, 4011, "T"},
    {"EmptyKeyBlock", "T" + FS + "200" + STX + "ABCD" + DC1 + DC2, kKindRejected, 4011, "T"},
    {"OddKeyBlock", "T" + FS + "200" + STX + "ABCD" + DC1 + "010" + DC2, kKindRejected, 4011, "T"},
    {"KeyBlockNotABlob", "T" + FS + "200" + STX + "ABCD" + DC1 + "01020304" + DC2, kKindRejected, 4011, "T"},
};

class FrameStepTest : public CryptoFixture, public ::testing::WithParamInterface<FrameCase> {};

// In the table, the mode decides the outcome. '2' and 'M' go on to the key block, '0' gives 4005,
// '1' gives 4006 and 'E' gives 4004. 'A' gives an abort, and any other character, lower-case 'm'
// included, gives 4010. A key block that is missing, unclosed, ahead of the STX, empty, odd-length
// or not a key blob gives 4011.
TEST_P(FrameStepTest, RefusesBeforeTheFieldList) {
    const FrameCase& c = GetParam();
    CTransaction t;
    t.Parse(c.frame, context_.crypto, context_.parameters, context_.openItems.Get());
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.returnCode, c.returnCode);
    EXPECT_EQ(t.userTraceData, c.userTrace);
    // No case here gets as far as reading a TranCode, so the id stays zero.
    EXPECT_EQ(t.tranCodeId, 0);
    // On these refusals the frame text is the raw frame. After a successful decryption it holds
    // the clear field list instead, as the next test shows.
    EXPECT_EQ(t.frameText, c.frame);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameStepTest, ::testing::ValuesIn(kFrames), test::CaseName());

TEST_F(TransactionParseTest, EncryptedSaleIsDecryptedAndParsed) {
    const std::string fields = FieldList(kSwipedSale);
    // As the checks below show, the lane puts the given trace ahead of the FS and carries its own
    // key block in the frame.
    const std::string frame = lane_->RequestFrame(fields, "POS-3");
    CTransaction t;
    t.Parse(frame, context_.crypto, context_.parameters, context_.openItems.Get());
    EXPECT_EQ(t.kind, kKindParsed);
    EXPECT_EQ(t.tranCodeId, kTranSale);
    EXPECT_EQ(t.userTraceData, "POS-3");
    EXPECT_EQ(t.keyBlock, lane_->KeyBlockHex());
    // After decryption, frameText holds the clear field list, not the frame.
    EXPECT_EQ(t.frameText, fields);
    EXPECT_EQ(t.account, "4111111111111111");
    EXPECT_EQ(t.cardType, "VISA");
}

TEST_F(TransactionParseTest, ModeMAndAKeyBlockInsideThePayload) {
    const std::string cipher = lane_->Encrypt(FieldList(kKeyedSale));
    // In mode M the key block may sit inside the ciphertext. Here it is spliced in after the first
    // 10 hex characters, and the request must still decrypt to a sale.
    const std::string frame =
        "M-TRACE" + FS + "M00" + STX + cipher.substr(0, 10) + DC1 + lane_->KeyBlockHex() + DC2 + cipher.substr(10);
    CTransaction t;
    t.Parse(frame, context_.crypto, context_.parameters, context_.openItems.Get());
    EXPECT_EQ(t.kind, kKindParsed);
    EXPECT_EQ(t.tranCodeId, kTranSale);
    EXPECT_EQ(t.userTraceData, "M-TRACE");
}

// A field list refused after decryption, here with MerchantID removed, keeps its clear text in
// frameText, unlike the frame-level refusals above.
TEST_F(TransactionParseTest, RejectedFieldListKeepsTheDecryptedText) {
    const std::string fields = FieldList(kKeyedSale, {"-MerchantID"});
    CTransaction t;
    t.Parse(lane_->RequestFrame(fields), context_.crypto, context_.parameters, context_.openItems.Get());
    EXPECT_EQ(t.kind, kKindRejected);
    EXPECT_EQ(t.returnCode, kRcMerchantIdMissing);
    EXPECT_EQ(t.frameText, fields);
}

TEST_F(TransactionParseTest, ExclusiveBatchWork) {
    CTransaction t;
    t.Parse(lane_->RequestFrame(FieldList(kAdmin, {"TranCode=DeleteHolds"})), context_.crypto, context_.parameters,
            context_.openItems.Get());
    EXPECT_EQ(t.kind, kKindExclusive);
    EXPECT_EQ(t.tranCodeId, kTranDeleteHolds);
    // DeleteHolds is parsed as exclusive batch work with the batch admin account class.
    EXPECT_EQ(t.accountClass, kAccountBatchAdmin);
}

// Card data as an encrypting reader sends it: zero-filled to whole blocks, triple-DES CBC
// under the DUKPT data key of the test BDK.
std::string ReaderCipher(const std::string& clear, const std::string& ksnHex) {
    CDukpt dukpt(CCipherLibrary::Shared());
    CDukpt::Key bdk{}, dataKey{};
    CDukpt::Ksn ksn{};
    std::vector<uint8_t> bytes;
    // Hex strings are turned into bytes and copied into the fixed-size BDK and KSN arrays.
    TranslateHexStringToByteArray("0123456789ABCDEFFEDCBA9876543210", bytes);
    std::copy(bytes.begin(), bytes.end(), bdk.begin());
    TranslateHexStringToByteArray(ksnHex, bytes);
    std::copy(bytes.begin(), bytes.end(), ksn.begin());
    EXPECT_TRUE(dukpt.DataKeyFor(bdk, ksn, dataKey));
    std::vector<uint8_t> key(dataKey.begin(), dataKey.end());
    // Triple DES here gets the data key followed by its own first 8 bytes. For a 16-byte key this
    // gives 24 bytes in the form K1, K2, K1.
    key.insert(key.end(), dataKey.begin(), dataKey.begin() + 8);
    std::vector<uint8_t> in(clear.begin(), clear.end());
    // Rounds up to a whole 8-byte block, filling with zeros: 26 bytes become (26 + 7) / 8 * 8 =
    // 32.
    in.resize((in.size() + 7) / 8 * 8, 0);
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    std::vector<uint8_t> out;
    EXPECT_TRUE(RunCipher(ctx.get(), CCipherLibrary::Shared().TripleDesCbc(), key, true, false, in, out));
    return BytesToHex(out);
}

// A reader block and KSN sent along with a keyed sale, with the return code Parse must give.
struct ReaderCase {
    const char* name;
    std::string clear;
    const char* ksn;
    int returnCode;  // 0: accepted
    const char* account;  // when accepted
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class CardReaderTest : public CryptoFixture, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(CardReaderTest, ReaderTrackReplacesTheCardFields) {
    const ReaderCase& c = GetParam();
    // The block is always encrypted under the valid KSN ending E00001. The bad-KSN cases only send
    // their bad value in EncryptedKey, so their refusal comes from the KSN itself.
    const std::string block = ReaderCipher(c.clear, "FFFF9876543210E00001");
    CTransaction t;
    // The keyed card in the request is dropped in favour of the reader's data.
    t.Parse(
        lane_->RequestFrame(FieldList(kKeyedSale, {"AcctNo=5500000000000004", "EncryptedFormat=UniMagIIQpx",
                                                   "EncryptedBlock=" + block, std::string("EncryptedKey=") + c.ksn})),
        context_.crypto, context_.parameters, context_.openItems.Get());
    if (c.returnCode == 0) {
        ASSERT_EQ(t.kind, kKindParsed) << t.returnCode;
        EXPECT_EQ(t.account, c.account);
        EXPECT_TRUE(t.isSwiped);
        // The expiry is taken from the track's YYMM digits 2512 and stored as MMYY, 1225.
        EXPECT_EQ(t.expDate, "1225");
    } else {
        EXPECT_EQ(t.kind, kKindRejected);
        EXPECT_EQ(t.returnCode, c.returnCode);
    }
}

// Track2 takes the account from the track-2 part after ';'. In SentinelInside the extra ';' inside
// the data is dropped and the 16 digits still join. No track 2, or no '?' end sentinel, gives
// 100204. A KSN one hex digit short, or one ending in zeros, gives 100255.
INSTANTIATE_TEST_SUITE_P(
    Reader, CardReaderTest,
    ::testing::Values(
        ReaderCase{"Track2", "%B4111111111111111^CARD/TEST^2512101?;4111111111111111=2512101?", "FFFF9876543210E00001",
                   0, "4111111111111111"},
        ReaderCase{"SentinelInside", ";41111111;11111111=2512101?", "FFFF9876543210E00001", 0, "4111111111111111"},
        ReaderCase{"TrackOneOnly", "%B4111111111111111^CARD/TEST^2512101?", "FFFF9876543210E00001", 100204, ""},
        ReaderCase{"NoEndSentinel", ";4111111111111111=2512101", "FFFF9876543210E00001", 100204, ""},
        ReaderCase{"KsnShort", ";4111111111111111=2512101?", "FFFF9876543210E0001", 100255, ""},
        ReaderCase{"CounterZero", ";4111111111111111=2512101?", "FFFF9876543210E00000", 100255, ""}),
    test::CaseName());

TEST_F(TransactionParseTest, UnusableReaderBlock) {
    CTransaction t;
    t.Parse(lane_->RequestFrame(
                FieldList(kSwipedSale, {"EncryptedFormat=UniMagIIQpx", "EncryptedBlock=" + std::string(202, 'A'),
                                        "EncryptedKey=FFFF9876543210E00001"})),
            context_.crypto, context_.parameters, context_.openItems.Get());
    // 202 hex characters are 101 bytes, not a whole number of 8-byte blocks, and the block is
    // refused with 100254.
    EXPECT_EQ(t.returnCode, 100254);
}

}  // namespace
}  // namespace halvex::test
