// A lane's login text against the challenge of its greeting. The first byte chooses: even,
// the rest is the login as it arrives; odd, the right challenge answer is put after the
// login's first RS, so the nonce and password checks behind it are reached too.
#include <array>
#include <vector>

#include "base/ControlMarks.h"
#include "clients/LoginCheck.h"
#include "security/Hex.h"
#include "support/FuzzServices.h"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const LoginChallenge kChallenge = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    std::string login = fuzz::Text(data + 1, size - 1);
    const size_t rs = login.find(kRs);
    if (data[0] % 2 == 1 && rs != std::string::npos) {
        const bool alternate = login.find(std::string(1, kFs) + "M" + kRs) != std::string::npos;
        std::vector<uint8_t> answer(kChallenge.begin(), kChallenge.end());
        if (!fuzz::Crypto().EncryptChallenge(answer.data(), answer.size(), answer.size(), alternate)) fuzz::Broken();
        login.insert(rs + 1, BytesToHex(answer.data(), answer.size()));
    }
    const LoginVerdict verdict = CheckLogin(login, kChallenge, fuzz::Crypto(), fuzz::Context().parameters.Get());
    if (verdict.result != kLoginAccepted && !verdict.proofHex.empty())
        fuzz::Broken();  // a refused login is never given the proof
    return 0;
}
