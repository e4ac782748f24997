#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ControlMarks.h"
#include "lane/LaneConnection.h"
#include "support/ServerUnderTest.h"

namespace halvex::test {
namespace {

// A logged-in lane of a fresh server that sends what no lane program would.
class HostileLaneTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start());
        ASSERT_TRUE(lane_.Connect("127.0.0.1", server_.Port(), 5000));
        LaneAnswer verdict;
        ASSERT_TRUE(lane_.Login("", "", verdict)) << verdict.document;
    }

    ServerUnderTest server_;
    CLaneConnection lane_;
};

// A frame without FS is echoed whole in its answer; in the log its control bytes are codes
// (no entry can be forged) and only the start of it is shown.
TEST_F(HostileLaneTest, EchoedFrameCannotForgeOrFloodTheLog) {
    const std::string forged = "\n----------\n[00:00:00] Login Verified.";
    const std::string frame = "T" + forged + std::string(30000, 'A');
    ASSERT_TRUE(lane_.SendRaw(frame + kEtx));
    LaneAnswer answer;
    ASSERT_TRUE(lane_.ReadAnswer(nullptr, answer, 10000));
    EXPECT_EQ(answer.returnCode, "004010");
    EXPECT_NE(answer.document.find(frame), std::string::npos);  // the lane gets its trace back whole

    ASSERT_TRUE(server_.WaitForLog("more characters>"));
    const std::string logs = server_.Logs();
    EXPECT_EQ(logs.find(forged), std::string::npos);
    EXPECT_NE(logs.find("T<0A>----------<0A>[00:00:00] Login Verified."), std::string::npos);
    EXPECT_LT(logs.size(), 8000u);
}

// Lone ETX bytes are refused frames: after 20 in a row the connection is closed.
TEST_F(HostileLaneTest, RunOfRefusedFramesClosesTheConnection) {
    ASSERT_TRUE(lane_.SendRaw(std::string(25, kEtx)));
    int refused = 0;
    LaneAnswer answer;
    while (lane_.ReadAnswer(nullptr, answer, 10000) && answer.returnCode == "004010") ++refused;
    EXPECT_EQ(refused, 20);
    EXPECT_EQ(answer.text, "****Disconnecting****");
    EXPECT_FALSE(lane_.ReadAnswer(nullptr, answer, 10000));
    EXPECT_TRUE(server_.WaitForLog("closed: 20 refused frames in a row."));
}

// The oracle probe: a key block that unwraps to some key (its payload then decrypts to
// garbage) and one that does not unwrap at all get the same answer, byte for byte; after
// five such requests the connection is closed.
TEST_F(HostileLaneTest, ForgedKeyBlocksAllGetTheSameAnswer) {
    CLaneCipher::CRequestKey key;
    std::string unwrapsToGarbage;
    ASSERT_TRUE(lane_.Cipher().BuildRequestFrame("\x01\x7F garbage", "", key, unwrapsToGarbage));
    const size_t dc1 = unwrapsToGarbage.find(kDc1), dc2 = unwrapsToGarbage.find(kDc2);
    ASSERT_LT(dc1, dc2);
    std::string doesNotUnwrap = unwrapsToGarbage;
    doesNotUnwrap.replace(dc1 + 1, dc2 - dc1 - 1, std::string(dc2 - dc1 - 1, '0'));

    std::vector<std::string> answers;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(lane_.SendRaw(i % 2 == 0 ? unwrapsToGarbage : doesNotUnwrap));
        LaneAnswer answer;
        ASSERT_TRUE(lane_.ReadAnswer(nullptr, answer, 10000)) << i;
        answers.push_back(answer.document);
    }
    for (const std::string& answer : answers) EXPECT_EQ(answer, answers.front());
    EXPECT_NE(answers.front().find("<QPXXReturnCode>004011</QPXXReturnCode>"), std::string::npos) << answers.front();
    LaneAnswer goodbye;
    while (lane_.ReadAnswer(nullptr, goodbye, 10000) && goodbye.text == "****Disconnecting****") {
    }
    EXPECT_FALSE(lane_.ReadAnswer(nullptr, goodbye, 2000));  // closed
    EXPECT_TRUE(server_.WaitForLog("closed: 5 requests that could not be decrypted."));
}

}  // namespace
}  // namespace halvex::test
