// A Datawire host's HTTP reply as the channel collects it: the completeness check on every
// cut of the bytes received so far, and the status line.
#include "support/DatawireFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvex::test::FuzzHttpReplyReader(data, size);
    return 0;
}
