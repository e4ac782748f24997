/*
 * Wraps each kind of channel exchange in a single rule: run the exchange once, and when it failed
 * with a retryable Datawire code and the caller allows a retry, run it one more time on the same
 * channel. The retryable-code check also moves the host list's cursor, so the connection in use is
 * unchanged but the next connect starts from another host.
 */
#include "host/datawire/DatawireRetry.h"

#include <functional>

namespace halvex {

namespace {

bool InRange(int32_t code, int32_t low, int32_t high) { return code >= low && code <= high; }

ExchangeResult WithRetry(CHostList& hosts, bool retry, const std::function<ExchangeResult()>& exchange) {
    const ExchangeResult first = exchange();
    // Because of short-circuiting, the code is checked, and the cursor moved, only after a failure
    // with retry allowed.
    if (first.ok || !retry || !IsRetryableDatawireCode(first.code, hosts)) return first;
    // The second result is returned whatever its code; there is never a third attempt.
    return exchange();
}

}  // namespace

bool IsRetryableDatawireCode(int32_t code, CHostList& hosts) {
    // 50005, 50012 and 50014 fall between the ranges and are not retried.
    const bool retryable = InRange(code, 50001, 50004) || InRange(code, 50006, 50011) || code == 50013 ||
                           code == 50016 || InRange(code, 50200, 50206);
    if (retryable) hosts.AdvanceHost();
    return retryable;
}

ExchangeResult ExchangeTransactionWithRetry(CDatawireChannel& channel, CHostList& hosts, bool retry) {
    return WithRetry(hosts, retry, [&channel] { return channel.ExchangeTransaction(); });
}

ExchangeResult ExchangeSessionWithRetry(CDatawireChannel& channel, CHostList& hosts, bool capture, bool retry) {
    return WithRetry(hosts, retry, [&channel, capture] { return channel.ExchangeSession(capture); });
}

ExchangeResult ExchangeTerminateWithRetry(CDatawireChannel& channel, CHostList& hosts, bool retry) {
    return WithRetry(hosts, retry, [&channel] { return channel.ExchangeTerminate(); });
}

}  // namespace halvex
