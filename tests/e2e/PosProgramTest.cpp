/*
 * Runs the built halvex-pos client against a ServerUnderTest started with 8=Y and 9=Pass1, so
 * logins must give the password Pass1. The Pos helper puts the server's port and "--wait 20"
 * before each test's own arguments. It runs the client in the server's directory, so relative
 * names such as requests.txt resolve there. It returns the client's exit status and fills the
 * output and errors strings.
 */
#include <gtest/gtest.h>

#include "support/ServerUnderTest.h"

namespace halvex {
namespace {

using test::BuiltProgram;
using test::RunProgram;
using test::ServerUnderTest;

// halvex-pos as an operator runs it, against the real server.
class PosProgramTest : public testing::Test {
protected:
    int Pos(const std::vector<std::string>& arguments, std::string& output, std::string& errors) {
        std::vector<std::string> all{"--port", std::to_string(server_.Port()), "--wait", "20"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return RunProgram(BuiltProgram("halvex-pos"), all, server_.Directory().Path(), &output, &errors);
    }
    // Parameter 8 turns the client/server password on and 9 sets it, so a wrong or missing
    // password is refused at login.
    ServerUnderTest server_{{"8=Y", "9=Pass1"}};
};

TEST_F(PosProgramTest, SendsRequestsFromTheCommandLineAndAFile) {
    ASSERT_TRUE(server_.Start());
    // One run sends a request from the file (BatchSummary) and one from the command line
    // (ServerVersion); both answers must appear in the output.
    test::WriteFile(server_.Directory().File("requests.txt"),
                    "# a comment\nTStream=Admin\nTranType=Administrative\nTranCode=BatchSummary\n"
                    "MerchantID=123456789012345\nClientID=LANE9\n\n");
    std::string output, errors;
    ASSERT_EQ(Pos({"--password", "Pass1", "--trace", "T9", "--file", "requests.txt", "TStream=Admin",
                   "TranType=Administrative", "TranCode=ServerVersion", "MerchantID=123456789012345", "ClientID=LANE9"},
                  output, errors),
              0)
        << errors;
    EXPECT_NE(output.find("<TextResponse>HX 5.21</TextResponse>"), std::string::npos) << output;
    EXPECT_NE(output.find("<BatchItemCount>0</BatchItemCount>"), std::string::npos) << output;
    // The --trace value comes back as UserTraceData in the answer.
    EXPECT_NE(output.find("<UserTraceData>T9</UserTraceData>"), std::string::npos);
}

TEST_F(PosProgramTest, ClearErrorsForARefusedLoginAndAnUnreachableServer) {
    ASSERT_TRUE(server_.Start());
    std::string output, errors;
    // Exit statuses tell the cases apart: 1 for a refused login, 0 for success, 2 for nothing to
    // send, 3 for an unreachable server.
    EXPECT_EQ(Pos({"--password", "wrong", "--login-only"}, output, errors), 1);
    EXPECT_EQ(errors, "Login refused: 002009 Password Failed!(Client/Server) -- Disconnecting.\n");
    // The login succeeding shows the file's trailing newline is not taken as part of the password.
    test::WriteFile(server_.Directory().File("password.txt"), "Pass1\n");
    EXPECT_EQ(Pos({"--password-file", "password.txt", "--login-only"}, output, errors), 0) << errors;
    // Nothing to send is a mistake, not a check that passed.
    EXPECT_EQ(Pos({"--password", "Pass1"}, output, errors), 2);
    EXPECT_NE(errors.find("Nothing to send"), std::string::npos) << errors;
    server_.Stop();
    // With the server stopped, the connection itself fails, before any password would matter.
    EXPECT_EQ(Pos({"--login-only"}, output, errors), 3);
    EXPECT_NE(errors.find("Cannot reach the server at 127.0.0.1:"), std::string::npos);
}

}  // namespace
}  // namespace halvex
