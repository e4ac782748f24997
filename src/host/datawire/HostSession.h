#pragma once

#include <string>

#include "host/datawire/DatawireChannel.h"
#include "host/datawire/DatawireLink.h"

namespace halvex {

// The multi-step conversations of the host link manager on one channel: a connect with
// one step of failover, and the three stages of a settlement session (header, details,
// trailer), each failed detail and every trailer followed by an empty terminate whose
// reply is not evaluated. Each leaves its outcome in the link's reply. Functions of the
// caller's thread; the channel and the link are the caller's.

// Connects to the channel's host; on failure to the host after the cursor (wrapping).
bool ConnectWithFailover(CDatawireChannel& channel, CDatawireLink& link);

// Connects to the current host and opens a session with the batch header.
bool SendSettleHeader(CDatawireLink& link, CDatawireChannel& channel, const std::string& headerRecord);
// Sends one detail message (reconnecting first when the host asked to close).
bool SendSettleDetail(CDatawireLink& link, CDatawireChannel& channel, const std::string& detailRecord);
// Sends the trailer, then ends the session.
bool SendSettleTrailer(CDatawireLink& link, CDatawireChannel& channel, const std::string& trailerRecord);

}  // namespace halvex
