// A settlement host's answer to a header, detail or trailer record, as the batch close
// reads it.
#include "batch/SettlementAnswer.h"
#include "support/FuzzServices.h"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer = fuzz::Text(data, size);
    const bool accepted = IsSettlementAccepted(answer);
    const std::string refusal = SettlementRefusalText(answer);
    const std::string control = SettlementControlText(answer);
    // What reaches the client and the log carries no control bytes.
    for (const std::string* text : {&refusal, &control}) {
        for (const char c : *text) {
            if (static_cast<unsigned char>(c) < 0x20) fuzz::Broken();
        }
    }
    if (accepted && control.compare(0, 2, "OK") != 0) fuzz::Broken();
    return 0;
}
