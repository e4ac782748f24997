/*
 * Feeds random and cut-down host replies to InterpretHostResponse and to the reply group readers,
 * and random transactions to BuildHostRequest. A fixed seed makes every run draw the same inputs,
 * and each loop stops at the iteration count or the time budget, whichever comes first. The checks
 * asserted are light: an answer frame is produced, batch administration ends with 4002, and each
 * record begins with the header and has 20-character settlement data.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "core/HostRecordFixture.h"
#include "core/TranCodes.h"
#include "core/hostrecord/HostReply.h"
#include "core/hostrecord/HostReplyGroups.h"

namespace halvex::test {
namespace {

// Seeded random replies and records, bounded in count and time; run under the sanitizers
// they show that no input reads or writes out of bounds.
constexpr int kIterations = 20000;
constexpr auto kTimeBudget = std::chrono::seconds(2);

class HostReplyFuzzTest : public HostRecordFixture {
protected:
    std::string RandomBytes(size_t maxLength) {
        // The length is drawn from 0 to maxLength inclusive, so empty strings occur too; the bytes
        // cover all 256 values including NUL.
        std::string bytes(Pick(maxLength + 1), '\0');
        for (char& c : bytes) c = static_cast<char>(Pick(256));
        return bytes;
    }

    // Pieces a reply is made of, in random order: separators, tags, lengths (digits, too
    // large, not digits) and text.
    std::string RandomReply() {
        static const char* const kPieces[] = {
            "\x1C", "\x1B",     "\x1B", "A068", "A0VI", "A0DS", "A0SP", "A066", "A014", "AP",   "AL",           "0",
            "1",    "9",        "999",  "00",   "015",  "07",   "10",   "006",  "CR",   "0000", "000000000000", "ABC",
            "x",    "\x1C\x1C",
        };
        std::string reply;
        // Builds up to 39 pieces. About one in eight is raw bytes of up to eight characters; the
        // rest are separators, tags and lengths, so replies often get past the first checks and
        // into the group readers.
        const size_t pieces = Pick(40);
        for (size_t i = 0; i < pieces; ++i) {
            reply += Pick(8) == 0 ? RandomBytes(8) : std::string(kPieces[Pick(std::size(kPieces))]);
        }
        return reply;
    }

    CTransaction RandomTransaction() {
        static const int kIds[] = {kTranSale,          kTranAuthOnly,       kTranZeroAuth,  kTranPreAuth,
                                   kTranFsaSale,       kTranReverseFsaSale, kTranBalance,   kTranDebitSale,
                                   kTranDebitReversal, kTranCreditReversal, kTranBatchClose};
        static const char* const kCards[] = {"VISA", "M/C", "AMEX", "DCVR", "JCB", "OTHER", "Debit", ""};
        CTransaction t;
        t.kind = kKindParsed;
        t.streamType = "Transaction";
        // Text fields take random bytes, so any length and byte value can reach the record and
        // reply code; a few get a partly fixed form, such as a card number followed by an equals
        // sign.
        t.tranCodeId = kIds[Pick(std::size(kIds))];
        // BatchClose is given the batch admin class, so the first test can expect 4002 for it.
        t.accountClass = t.tranCodeId == kTranBatchClose ? kAccountBatchAdmin : kAccountCredit;
        t.cardType = kCards[Pick(std::size(kCards))];
        t.isSwiped = Pick(2) == 0;
        t.hasZip = Pick(2) == 0;
        t.hasCvv = Pick(2) == 0;
        t.allowPartialAuth = Pick(2) == 0;
        t.isContactless = Pick(2) == 0;
        t.cardData = Pick(2) ? RandomBytes(30) : "4111111111111111=" + RandomBytes(5);
        t.account = RandomBytes(20);
        t.expDate = RandomBytes(5);
        t.cvvData = RandomBytes(5);
        t.avsZip = RandomBytes(12);
        t.avsAddress = RandomBytes(25);
        t.authorizeAmount = RandomBytes(14);
        t.cashBackAmount = RandomBytes(4);
        t.derivedKey = RandomBytes(24);
        t.laneKey = RandomBytes(10);
        t.acqRefData = Pick(2) ? RandomBytes(24) : RandomBytes(18) + "pAL";
        t.originalToken = Pick(2) ? std::string() : "TK:" + RandomBytes(10) + (Pick(2) ? "|" : "") + RandomBytes(5);
        t.originalSettleData = RandomBytes(24);
        t.settleData = RandomBytes(24);
        t.fsaVision = Pick(2) ? std::string() : RandomBytes(14);
        return t;
    }

    // Draws uniformly from 0 to bound-1. Each draw advances random_, so the order of calls decides
    // which inputs a run sees.
    size_t Pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random_); }

    template <typename Step>
    void Run(Step step) {
        const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
        // The deadline is checked before each step, so a slow build runs fewer iterations instead
        // of overrunning the budget.
        for (int i = 0; i < kIterations && std::chrono::steady_clock::now() < deadline; ++i) step();
    }

    std::mt19937 random_{20240611};
};

TEST_F(HostReplyFuzzTest, AnyReplyIsReadWithinItsBounds) {
    Run([this] {
        CTransaction t = RandomTransaction();
        // Half the replies are shaped from pieces, and half are up to 300 raw bytes.
        t.hostResponse = Pick(2) ? RandomReply() : RandomBytes(300);
        t.InterpretHostResponse(context_.crypto, context_.parameters, context_.sequence, clock_);
        ASSERT_FALSE(t.responseFrame.empty());
        if (t.accountClass == kAccountBatchAdmin) {
            // Whatever the reply, a batch administration request must end with return code 4002.
            ASSERT_EQ(t.returnCode, 4002);
        }
    });
}

TEST_F(HostReplyFuzzTest, EveryCutOfAFullReplyIsReadWithinItsBounds) {
    // A reply holding an AL code, an amount field, and the A068, A0VI and A0SP groups in one ESC
    // block. Every prefix, from empty to whole, is read in turn, so each group gets cut at every
    // position.
    const std::string full =
        "1\x1C"
        "AL004711\x1C"
        "1114\x1CY\x1C"
        "A014" +
        Blanks(46) +
        "\x1C\x1C"
        "0000M\x1C" +
        "000000000800\x1B"
        "A0682"
        "2"
        "1001840C000000001234"
        "1002840C000000005678" +
        "A0VI004CRAB"
        "A0SP034"
        "010013060040001"
        "07006ABC123"
        "10003XYZ"
        "\x1B";
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        CTransaction t = RandomTransaction();
        t.hostResponse = full.substr(0, cut);
        t.InterpretHostResponse(context_.crypto, context_.parameters, context_.sequence, clock_);
        ASSERT_FALSE(t.responseFrame.empty()) << cut;
    }
}

TEST_F(HostReplyFuzzTest, GroupReadersStayWithinTheirValues) {
    Run([this] {
        const std::string value = Pick(2) ? RandomReply() : RandomBytes(60);
        const CHostReply reply(value);
        // Field is called for -1 and for indices far beyond what a short value holds, so
        // out-of-range lookups are exercised.
        for (int n = -1; n < 50; ++n) reply.Field(n);
        for (const char* tag : {"A068", "A0VI", "A0DS", "A0SP", "A066"}) {
            // GroupValueLength is called on the raw value as well as through Group, covering both
            // ways a group is located.
            CHostReply::GroupValueLength(tag, value);
            reply.Group(tag);
        }
        std::string balance;
        FindBalance(ReadAdditionalAmounts(value), balance);
        std::string token;
        std::string second;
        ReadTokenGroup(value, token, second);
    });
}

TEST_F(HostReplyFuzzTest, AnyTransactionBuildsARecord) {
    for (const char* useToken : {"N", "Y"}) {
        // Parameter 13 is run as N and then as Y, each for the full budget, so the record is built
        // under both settings.
        SetParameters({{13, useToken}});
        Run([this] {
            CTransaction t = RandomTransaction();
            t.BuildHostRequest(context_.parameters, clock_);
            ASSERT_TRUE(t.hostRequest.starts_with(kHeader + kFsText));
            // Settlement data must come out at exactly 20 characters however long or odd the
            // random fields are.
            ASSERT_EQ(t.settleData.size(), 20u);
        });
    }
}

}  // namespace
}  // namespace halvex::test
