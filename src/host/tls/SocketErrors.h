#pragma once

#include <cstdint>

namespace halvex {

// The error numbers operators and stored texts see for socket and name-lookup failures:
// the Windows Sockets number of the matching case, from one table, so logs read the same
// as on the processor's other installations. A value with no row keeps its own number.
int32_t SocketErrorNumber(int errnoValue);
int32_t ResolverErrorNumber(int resolverResult);

}  // namespace halvex
