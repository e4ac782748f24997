// The host authorisation record built from a lane's request: the input is the field list
// a lane sends (encrypted and framed here), and every request the parser accepts gets
// its record built, as the host worker would.
#include "core/RequestCrypto.h"
#include "core/Transaction.h"
#include "support/FuzzServices.h"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string frame;
    CLaneCipher::CRequestKey key;
    if (!fuzz::Lane().BuildRequestFrame(fuzz::Text(data, size), std::string(), key, frame)) return 0;
    frame.pop_back();
    CTransaction t;
    t.Parse(frame, fuzz::Crypto(), fuzz::Context().parameters, 0);
    ReleaseRequestKey(fuzz::Crypto(), t.keyBlock);
    if (t.kind != kKindParsed) return 0;
    t.BuildHostRequest(fuzz::Context().parameters, fuzz::Context().clock);
    return 0;
}
