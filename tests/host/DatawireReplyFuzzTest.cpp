/*
 * Fuzzes two reply-handling entry points with random byte buffers. Run stops at whichever comes
 * first, kIterations or kTimeBudget. RandomReply draws from a fixed-seed mt19937_64, so the
 * sequence repeats from run to run and only its length varies with machine speed. The last test
 * instead feeds every prefix of one well-formed reply. No test asserts anything: each passes as
 * long as the entry points return without fault.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "support/DatawireFuzzEntries.h"
#include "support/TlsTestServer.h"

namespace halvex::test {
namespace {

// Seeded random replies built from the pieces a reply is made of, bounded in count and
// time; under the sanitizers they show that no reply is read out of bounds.
constexpr int kIterations = 20000;
// The budget is wall-clock time, so slow builds such as sanitizer builds cover a shorter prefix of
// the same sequence.
constexpr auto kTimeBudget = std::chrono::seconds(2);

class DatawireReplyFuzzTest : public testing::Test {
protected:
    // Pick(60) gives 0 to 59 pieces. Each piece is, with one chance in eight, 0 to 7 random bytes,
    // and otherwise one fragment. The fragments are deliberately partial, so unclosed quotes,
    // stray escapes and huge lengths turn up together.
    std::string RandomReply() {
        static const char* const kPieces[] = {
            "HTTP/1.1 200 OK\r\n",
            "HTTP/1.1 500 ",
            "HTTP/",
            "Content-Length: ",
            "content-length:",
            "Connection: close",
            "CONNECTION:",
            "\r\n",
            "\n",
            "\r\n\r\n",
            "0",
            "12",
            "-3",
            "99999999999999",
            "<Status StatusCode=\"OK\">",
            "<Status StatusCode='",
            "'/>",
            "</Status>",
            "<ReturnCode>",
            "</ReturnCode>",
            "006",
            "<Payload>",
            "</Payload>",
            "|",
            "|1c",
            "|zz",
            "<SessionContext>",
            "</SessionContext>",
            "<TransactionTimeMs>",
            "</TransactionTimeMs>",
            "<URL>",
            "</URL>",
            "https://",
            "/sd",
            "\"",
            "'",
            "=",
            " ",
            "<",
            ">",
            "/>",
        };
        std::string reply;
        const size_t pieces = Pick(60);
        for (size_t i = 0; i < pieces; ++i) {
            if (Pick(8) == 0) {
                for (size_t n = Pick(8); n > 0; --n) reply += static_cast<char>(Pick(256));
            } else {
                reply += kPieces[Pick(std::size(kPieces))];
            }
        }
        return reply;
    }

    // Returns a value from 0 to bound-1 inclusive; for example, Pick(256) can produce any byte
    // value.
    size_t Pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random_); }

    template <typename Entry>
    void Run(Entry entry) {
        const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
        for (int i = 0; i < kIterations && std::chrono::steady_clock::now() < deadline; ++i) {
            const std::string reply = RandomReply();
            // The size is passed separately from the pointer, so embedded NUL bytes reach the
            // entry point.
            entry(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
        }
    }

    // The fixed seed makes any failing sequence reproducible.
    std::mt19937_64 random_{20240613};
};

TEST_F(DatawireReplyFuzzTest, ReplyReaderTakesAnyBytes) { Run(FuzzHttpReplyReader); }

TEST_F(DatawireReplyFuzzTest, ReplyEvaluationTakesAnyBytes) { Run(FuzzReplyEvaluation); }

TEST_F(DatawireReplyFuzzTest, EveryCutOfAFullReplyIsRead) {
    const std::string reply = HttpReply(DatawireDocument("OK", "0", "<Payload>A|20B</Payload><URL>https://h/sd</URL>"));
    // Cuts run from 0 to the full size inclusive. This covers the empty buffer, the complete
    // reply, and every truncation a reply arriving in parts could show.
    for (size_t cut = 0; cut <= reply.size(); ++cut) {
        FuzzHttpReplyReader(reinterpret_cast<const uint8_t*>(reply.data()), cut);
        FuzzReplyEvaluation(reinterpret_cast<const uint8_t*>(reply.data()), cut);
    }
}

}  // namespace
}  // namespace halvex::test
