#pragma once

#include <cstdint>

#include "host/datawire/DatawireChannel.h"
#include "host/datawire/HostList.h"

namespace halvex {

// The retry rule of Datawire exchanges: a passing condition reported by Datawire sends the
// same request once more on the same connection, and moves the host list's cursor so that
// the next connect tries another host. Functions of the caller's thread over its channel.

// Codes 50001..50004, 50006..50011, 50013, 50016 and 50200..50206 are retryable; a raw
// return code below 1000 never is. A retryable code advances the cursor of `hosts`.
bool IsRetryableDatawireCode(int32_t code, CHostList& hosts);

// One exchange of the pending request; with `retry`, a retryable failure runs it once more.
ExchangeResult ExchangeTransactionWithRetry(CDatawireChannel& channel, CHostList& hosts, bool retry);
ExchangeResult ExchangeSessionWithRetry(CDatawireChannel& channel, CHostList& hosts, bool capture, bool retry);
ExchangeResult ExchangeTerminateWithRetry(CDatawireChannel& channel, CHostList& hosts, bool retry);

}  // namespace halvex
