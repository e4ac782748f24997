/*
 * Feeds the request parser generated and mutated frames and field lists for a time budget, and
 * checks that each one ends in one of the four defined kinds with a buildable answer. Every random
 * choice is drawn from one mt19937 seeded in SetUp, so a reported seed replays the same sequence
 * of inputs. Generators build text from a protocol-heavy alphabet, field lists from a sale or
 * admin template plus vocabulary keys, and mutations from a valid encrypted frame. ParseFrame runs
 * the full frame path, while the last test drives CFieldListParser directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "core/CryptoFixture.h"
#include "core/FieldListParser.h"
#include "core/ReturnCodes.h"
#include "core/Transaction.h"

namespace halvex::test {
namespace {

// Seeded random inputs for the request parser, run under the sanitizers for a bounded
// time. HALVEX_FUZZ_SEED replays one seed; HALVEX_FUZZ_MS lengthens a run.
class TransactionFuzzTest : public CryptoFixture {
protected:
    // Seed and budget come from the environment, or else from a fixed default seed and 1500 ms; a
    // value strtoul cannot read gives 0. RecordProperty writes the seed into the test report so a
    // failing run can be replayed.
    void SetUp() override {
        CryptoFixture::SetUp();
        const char* seed = std::getenv("HALVEX_FUZZ_SEED");
        seed_ = seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 20240611u;
        const char* ms = std::getenv("HALVEX_FUZZ_MS");
        budget_ = std::chrono::milliseconds(ms ? std::strtoul(ms, nullptr, 10) : 1500);
        random_.seed(seed_);
        RecordProperty("seed", std::to_string(seed_));
    }

    // Runs body until the time budget is spent (and at least a few rounds).
    template <typename Body>
    void ForBudget(Body body) {
        const auto end = std::chrono::steady_clock::now() + budget_;
        // The round count keeps at least 50 rounds even when the budget is zero or already spent;
        // after that only the deadline ends the loop.
        for (int round = 0; round < 50 || std::chrono::steady_clock::now() < end; ++round) body();
    }

    // Uniform in [0, limit). limit must be at least 1, which every caller here ensures: Text adds
    // 1, Mutated stops on empty text, and the field list checks for pieces first.
    size_t Below(size_t limit) { return std::uniform_int_distribution<size_t>(0, limit - 1)(random_); }

    char AnyByte() { return static_cast<char>(Below(256)); }

    // Mostly protocol characters, digits and letters, sometimes anything.
    char TextByte() {
        static const std::string alphabet =
            std::string("0123456789ABCDEF.-=;?%^ ") + kFs + kStx + kDc1 + kDc2 + "2MA0E1abcXYZ";
        // One draw in eight is any byte. The rest come from the alphabet, which mixes the framing
        // bytes kFs, kStx, kDc1 and kDc2 with digits and letters.
        return Below(8) == 0 ? AnyByte() : alphabet[Below(alphabet.size())];
    }

    std::string Text(size_t maxLength) {
        // The length runs from 0 to maxLength inclusive, so an empty result is possible.
        std::string text(Below(maxLength + 1), '\0');
        for (char& c : text) c = TextByte();
        return text;
    }

    // A value for a field: well formed, near a limit, or noise.
    std::string Value() {
        static const char* samples[] = {"12.34",
                                        "0.00",
                                        "999.99",
                                        "1000.00",
                                        "-1.00",
                                        ".5",
                                        "1.2.3",
                                        "",
                                        "4111111111111111",
                                        "4111111111111111=2512101",
                                        "1225",
                                        "Sale",
                                        "Credit",
                                        "Debit",
                                        "Admin",
                                        "Transaction",
                                        "Administrative",
                                        "UniMagIIQpx",
                                        "FFFF9876543210E00001",
                                        "0123456789ABCDEF",
                                        "BatchClose",
                                        "ServerVersion",
                                        "Adjust",
                                        "VoidSaleByRecordNo",
                                        "PreAuth",
                                        "Balance",
                                        "ZeroAuth"};
        // Half the draws take a sample value, a quarter random text of up to 60 bytes, and a
        // quarter a run of 0 to 299 'A's.
        switch (Below(4)) {
            case 0: return Text(60);
            case 1: return std::string(Below(300), 'A');
            default: return samples[Below(std::size(samples))];
        }
    }

    std::string FieldListOfVocabulary() {
        static const char* keys[] = {"TStream",
                                     "TranType",
                                     "TranCode",
                                     "MerchantID",
                                     "TerminalID",
                                     "OperatorID",
                                     "Memo",
                                     "Name",
                                     "ClientID",
                                     "LaneID",
                                     "InvoiceNo",
                                     "RefNo",
                                     "Duplicate",
                                     "PartialAuth",
                                     "AccountSource",
                                     "Track2",
                                     "AcctNo",
                                     "ExpDate",
                                     "Zip",
                                     "Address",
                                     "CVVData",
                                     "PINBlock",
                                     "DervdKey",
                                     "Purchase",
                                     "Gratuity",
                                     "CashBack",
                                     "Authorize",
                                     "OriginalAuthorized",
                                     "FSAPrescription",
                                     "FSAVision",
                                     "FSADental",
                                     "FSAClinical",
                                     "RecordNo",
                                     "AuthCode",
                                     "AcqRefData",
                                     "CVVResult",
                                     "AVSResult",
                                     "EncryptedFormat",
                                     "EncryptedBlock",
                                     "EncryptedKey"};
        // Starts from the keyed sale half the time, and from the debit sale or the admin list a
        // quarter of the time each.
        std::vector<std::string> pieces = Below(2) ? kKeyedSale : (Below(2) ? kDebitSale : kAdmin);
        const size_t extra = Below(12);
        for (size_t i = 0; i < extra; ++i) {
            // Each extra field may first remove a random earlier piece, one time in three, so
            // required fields can go missing. One key in ten gets no '=' at all.
            if (!pieces.empty() && Below(3) == 0)
                pieces.erase(pieces.begin() + static_cast<long>(Below(pieces.size())));
            pieces.push_back(std::string(keys[Below(std::size(keys))]) + (Below(10) ? "=" : "") + Value());
        }
        std::string list;
        // Nineteen separators in twenty are kFs; the rest are up to three random bytes, which can
        // merge or split fields.
        for (const auto& piece : pieces) list += piece + (Below(20) ? std::string(1, kFs) : Text(3));
        return list;
    }

    std::string Mutated(std::string text) {
        // Makes 1 to 4 edits: overwrite a byte, erase 1 to 8 bytes, insert up to 8 text bytes, or
        // truncate at the chosen point. Once the text is empty, the remaining edits are skipped.
        const size_t edits = 1 + Below(4);
        for (size_t i = 0; i < edits && !text.empty(); ++i) {
            const size_t at = Below(text.size());
            switch (Below(4)) {
                case 0: text[at] = AnyByte(); break;
                case 1: text.erase(at, 1 + Below(8)); break;
                case 2: text.insert(at, Text(8)); break;
                default: text.resize(at); break;
            }
        }
        return text;
    }

    // Whatever came in, the outcome is one of the defined ones and an answer can be built.
    void ExpectDefinedOutcome(CTransaction& t) {
        // Parsed and exclusive outcomes must name a tran code and build a normal response. Abort
        // and rejected outcomes must not name one, and a rejection also needs a nonzero return
        // code and a non-empty error frame. Any other kind fails the test.
        switch (t.kind) {
            case kKindParsed:
            case kKindExclusive:
                EXPECT_NE(t.tranCodeId, 0);
                t.BuildResponse(std::string(), context_.crypto, context_.parameters);
                break;
            case kKindAbort: EXPECT_EQ(t.tranCodeId, 0); break;
            case kKindRejected:
                EXPECT_EQ(t.tranCodeId, 0);
                EXPECT_NE(t.returnCode, 0);
                t.BuildErrorResponse();
                EXPECT_FALSE(t.responseFrame.empty());
                break;
            default: ADD_FAILURE() << "kind " << t.kind;
        }
    }

    void ParseFrame(const std::string& frame) {
        CTransaction t;
        // Parse must not throw on any input; the same object is then checked for a defined
        // outcome.
        EXPECT_NO_THROW(t.Parse(frame, context_.crypto, context_.parameters, context_.openItems.Get()));
        ExpectDefinedOutcome(t);
        // Adds the seed and frame size so the input can be replayed. HasFailure covers the whole
        // test so far, not only this frame.
        if (HasFailure()) FAIL() << "seed " << seed_ << " frame of " << frame.size() << " bytes";
    }

    // Reported in failure messages; random_ is seeded from it in SetUp.
    uint32_t seed_ = 0;
    std::chrono::milliseconds budget_{0};
    std::mt19937 random_;
};

TEST_F(TransactionFuzzTest, RandomFramesEndInADefinedOutcome) {
    ForBudget([&] {
        std::string frame = Text(200);
        // Half the frames get a framed shape: up to 10 prefix bytes, kFs, one byte, up to 4 more
        // bytes and kStx, then up to 200 bytes.
        if (Below(2)) frame = Text(10) + kFs + TextByte() + Text(4) + kStx + Text(200);
        ParseFrame(frame);
    });
}

TEST_F(TransactionFuzzTest, EncryptedFieldListsEndInADefinedOutcome) {
    ForBudget([&] {
        std::string trace = Text(5);  // a lane never puts FS or ETX into its trace
        std::erase(trace, kFs);
        std::erase(trace, kEtx);
        // The generated list reaches the parser inside a full request frame from the fixture's
        // lane.
        ParseFrame(lane_->RequestFrame(FieldListOfVocabulary(), trace));
    });
}

TEST_F(TransactionFuzzTest, MutatedEncryptedFramesEndInADefinedOutcome) {
    // One valid swiped-sale frame is built once. Mutated takes it by value, so each round edits a
    // fresh copy.
    const std::string valid = lane_->RequestFrame(FieldList(kSwipedSale), "T");
    ForBudget([&] { ParseFrame(Mutated(valid)); });
}

TEST_F(TransactionFuzzTest, ClearFieldListsEndInADefinedOutcome) {
    ForBudget([&] {
        CTransaction t;
        // Kind is set by hand because the parser is driven directly, without Parse.
        t.kind = kKindParsed;
        // Three lists in four come from the vocabulary; the rest are mutations of the clear debit
        // sale.
        const std::string list = Below(4) ? FieldListOfVocabulary() : Mutated(FieldList(kDebitSale));
        EXPECT_NO_THROW(
            CFieldListParser(t, context_.crypto, context_.parameters, context_.openItems.Get()).Parse(list));
        // A list that yields no tran code is marked rejected so it meets the rejected branch. That
        // branch also demands that the parser left a nonzero return code.
        if (t.tranCodeId == 0) t.kind = kKindRejected;
        ExpectDefinedOutcome(t);
        if (HasFailure()) FAIL() << "seed " << seed_;
    });
}

}  // namespace
}  // namespace halvex::test
