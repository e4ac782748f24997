#pragma once

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/CoreFixture.h"
#include "core/Transaction.h"
#include "platform/Clock.h"

namespace halvex::test {

// Host record tests: a merchant and terminal with known last digits, local time in UTC so
// dates are exact, and a clock at 2023-11-14 22:13:20 UTC (1700000000).
class HostRecordFixture : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// Texts the records are compared with, written from the record layout by hand.
inline std::string Blanks(size_t n) { return std::string(n, ' '); }
inline std::string Zeros(size_t n) { return std::string(n, '0'); }
inline const std::string kFsText = "\x1C";
inline const std::string kEscText = "\x1B";

// "E." + the last 12 of merchant 445566778899001 + the last 6 of terminal 00112233.
inline const std::string kHeader = "E.566778899001112233";
inline const std::string kTrack = "4111111111111111=2512101";
inline const std::string kA069 = "A0690110B" + Blanks(5) + "000000000000" + "VDS008" + kEscText;  // 33 characters
inline const std::string kVisaRef = "A014Y" + Blanks(21) + Zeros(24);  // 50 characters
inline const std::string kBitmapSwiped = "\x70\x40\x48\x4E";  // fields 3 4 21 29 30 31

// A swiped card of this TranCode and card type for 12.34, from lane 0001.
inline CTransaction Swiped(int id, const char* cardType) {
    CTransaction t;
    t.tranCodeId = id;
    t.cardType = cardType;
    t.isSwiped = true;
    t.cardData = kTrack;
    t.account = "4111111111111111";
    t.expDate = "1225";
    t.purchaseAmount = "1234";
    t.authorizeAmount = "1234";
    t.laneKey = "0001";
    return t;
}

// The parts, each followed by FS.
inline std::string Record(const std::vector<std::string>& parts) {
    std::string record;
    for (const std::string& part : parts) record += part + kFsText;
    return record;
}

// Settlement data: the given head, then blanks to 20 characters.
inline std::string Settle(std::string head) {
    head.resize(20, ' ');
    return head;
}

}  // namespace halvex::test
