#pragma once

#include <cstddef>
#include <cstdint>

namespace halvex::test {

// Entry points for coverage-guided fuzz targets and the seeded robustness tests: any bytes
// as a host's HTTP reply.

// The reply reader: the completeness check on every cut of the bytes, and the status.
void FuzzHttpReplyReader(const uint8_t* data, size_t size);

// The reply evaluation of every exchange kind, with the payload decoding it leads to.
void FuzzReplyEvaluation(const uint8_t* data, size_t size);

}  // namespace halvex::test
