#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clients/LoginAdmission.h"

namespace halvex::test {
namespace {

// One connection arriving: from which address (a letter), after how long, and what
// becomes of it and of the others.
struct Arrival {
    char from;
    uint32_t afterMs;
    bool admitted;
    char closedFrom;  // the address of the connection closed to make room; 0: none
};

struct AdmissionCase {
    const char* name;
    std::vector<Arrival> arrivals;
};

constexpr uint32_t kSettled = CLoginAdmission::kSettledMs;

// Four places in all, three per address.
const AdmissionCase kCases[] = {
    {"AddressBeyondItsCapIsRefused", {{'A', 0, true, 0}, {'A', 0, true, 0}, {'A', 0, true, 0}, {'A', 0, false, 0}}},
    {"NewcomerTakesThePlaceOfTheOldestOfTheAddressWithMost",
     {{'B', 0, true, 0}, {'A', 0, true, 0}, {'A', 0, true, 0}, {'A', 0, true, 0}, {'C', kSettled, true, 'A'}}},
    {"AddressTwoBehindTakesAPlace",
     {{'A', 0, true, 0}, {'A', 0, true, 0}, {'A', 0, true, 0}, {'B', 0, true, 0}, {'B', kSettled, true, 'A'}}},
    {"AddressOneBehindTakesNoPlace",
     {{'A', 0, true, 0}, {'A', 0, true, 0}, {'B', 0, true, 0}, {'C', kSettled, true, 0}, {'B', 0, false, 0}}},
    {"EqualCrowdsTradeNoPlacesButANewcomerGetsIn",
     {{'A', 0, true, 0},
      {'B', 0, true, 0},
      {'A', 0, true, 0},
      {'B', 0, true, 0},
      {'A', kSettled, false, 0},
      {'C', 0, true, 'A'}}},
    // Lanes logging in together from one address are young: a crowd's address cannot push
    // them out, and they are not taken for the crowd.
    {"YoungConnectionsAreNotPushedOutByACrowd",
     {{'A', 0, true, 0},
      {'A', 0, true, 0},
      {'B', kSettled, true, 0},
      {'B', 0, true, 0},
      {'A', 0, false, 0},
      {'B', 0, true, 'A'}}},
    // When nothing has settled yet, a newcomer from a new address still gets in, and an
    // address two behind the one with the most takes a place.
    {"NewcomerGetsInWhenAllAreYoung",
     {{'A', 0, true, 0},
      {'B', 0, true, 0},
      {'C', 0, true, 0},
      {'A', 0, true, 0},
      {'D', 0, true, 'A'},
      {'B', 0, false, 0}}},
    {"AllYoungAddressTwoBehindTakesAPlace",
     {{'A', 0, true, 0},
      {'A', 0, true, 0},
      {'A', 0, true, 0},
      {'B', 0, true, 0},
      {'B', 0, true, 'A'},
      {'A', 0, false, 0}}},
};

class LoginAdmissionTest : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(LoginAdmissionTest, Arrivals) {
    CManualClock clock;
    std::vector<int> closed;
    CLoginAdmission admission(clock, 4, 3, [&](int socket) { closed.push_back(socket); });
    std::vector<char> addressOfSocket;
    int step = 0;
    for (const Arrival& arrival : GetParam().arrivals) {
        SCOPED_TRACE("arrival " + std::to_string(++step));
        clock.Advance(arrival.afterMs);
        const int socket = static_cast<int>(addressOfSocket.size());
        addressOfSocket.push_back(arrival.from);
        const size_t closedBefore = closed.size();
        const CLoginAdmission::Verdict verdict = admission.Admit(static_cast<in_addr_t>(arrival.from), socket);
        EXPECT_EQ(verdict.ticket != 0, arrival.admitted);
        EXPECT_EQ(verdict.madeRoom, arrival.closedFrom != 0);
        ASSERT_EQ(closed.size() - closedBefore, arrival.closedFrom != 0 ? 1u : 0u);
        if (arrival.closedFrom != 0) {
            EXPECT_EQ(addressOfSocket[closed.back()], arrival.closedFrom);
            // The oldest of that address.
            for (int earlier = 0; earlier < closed.back(); ++earlier)
                EXPECT_FALSE(addressOfSocket[earlier] == arrival.closedFrom &&
                             std::find(closed.begin(), closed.end(), earlier) == closed.end());
        }
        EXPECT_LE(admission.Count(), 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginAdmissionTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LoginAdmissionLeaveTest, AConnectionClosedForRoomHasAlreadyLeft) {
    CManualClock clock;
    CLoginAdmission admission(clock, 1, 1, [](int) {});
    const CLoginAdmission::Ticket first = admission.Admit(1, 10).ticket;
    clock.Advance(kSettled);
    const CLoginAdmission::Ticket second = admission.Admit(2, 11).ticket;
    ASSERT_NE(second, 0u);
    EXPECT_FALSE(admission.Leave(first));  // its login arriving now finds it closed
    EXPECT_TRUE(admission.Leave(second));
    EXPECT_FALSE(admission.Leave(second));
    EXPECT_EQ(admission.Count(), 0);
    EXPECT_NE(admission.Admit(2, 12).ticket, 0u);  // its place is free again
}

}  // namespace
}  // namespace halvex::test
