// A lane's request frame, and the field list inside it. The first byte chooses: even, the
// rest is the frame as the session cuts it out (without its ETX); odd, the rest is a
// field list that a lane encrypts and frames first, so the parser behind the decryption
// is reached too. Its half is the open batch's item count.
#include "core/FieldListParser.h"
#include "core/RequestCrypto.h"
#include "core/Transaction.h"
#include "support/FuzzServices.h"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string frame = fuzz::Text(data + 1, size - 1);
    if (data[0] % 2 == 1) {
        CLaneCipher::CRequestKey key;
        if (!fuzz::Lane().BuildRequestFrame(frame, std::string(), key, frame)) return 0;
        frame.pop_back();  // the ETX the session cuts at
    }
    CTransaction t;
    t.Parse(frame, fuzz::Crypto(), fuzz::Context().parameters, static_cast<int32_t>(data[0] / 2));
    ReleaseRequestKey(fuzz::Crypto(), t.keyBlock);
    if (fuzz::Crypto().HeldSessionKeyCount() != 0) fuzz::Broken();  // a key outlived its request
    CFieldListParser::SplitFields(frame);
    return 0;
}
