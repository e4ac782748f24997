#include "host/tls/SocketErrors.h"

#include <netdb.h>

#include <cerrno>

namespace halvex {

namespace {

struct ErrorRow {
    int local;
    int32_t shown;
};

constexpr ErrorRow kSocketRows[] = {
    {ECONNREFUSED, 10061},  // connection refused
    {ETIMEDOUT, 10060},  // connection timed out
    {ECONNRESET, 10054},  // connection reset by peer
    {EHOSTUNREACH, 10065},  // host unreachable
    {ENETUNREACH, 10051},  // network unreachable
};

constexpr ErrorRow kResolverRows[] = {
    {EAI_NONAME, 11001},  // host not found
    {EAI_NODATA, 11001},
};

template <size_t N>
int32_t Lookup(const ErrorRow (&rows)[N], int value) {
    for (const ErrorRow& row : rows)
        if (row.local == value) return row.shown;
    return value;
}

}  // namespace

int32_t SocketErrorNumber(int errnoValue) { return Lookup(kSocketRows, errnoValue); }

int32_t ResolverErrorNumber(int resolverResult) { return Lookup(kResolverRows, resolverResult); }

}  // namespace halvex
