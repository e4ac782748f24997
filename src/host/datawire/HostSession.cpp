/*
 * Runs the settlement session's stages and a connect with failover on one channel, leaving each
 * outcome in the link's reply. The header stage connects to the cursor's host and opens the
 * session with a capture exchange. Detail and trailer stages reuse the open channel, reconnecting
 * first when the host asked to close. A failed detail and every trailer are followed by an empty
 * terminate whose outcome is thrown away by restoring the reply. Channel errors reach the reply
 * only through the link's TakeChannelError.
 */
#include "host/datawire/HostSession.h"

#include "base/MonitorEvents.h"
#include "base/log/LogWriter.h"
#include "host/HostTexts.h"
#include "host/datawire/DatawireRetry.h"

namespace halvex {

namespace {

CLogWriter& Log() { return CLogWriter::Instance(); }

// A host that asked to close the connection gets a new one before the next message.
bool ReconnectWhenClosing(CDatawireLink& link, CDatawireChannel& channel) {
    // The reconnect goes through the same one-step failover as a first connect.
    if (!channel.IsServerClosing()) return true;
    Log().Log("%s", hosttext::kReconnecting);
    return ConnectWithFailover(channel, link);
}

// Closes the session without evaluating the answer; the link keeps the reply it had.
void SendEmptyTerminate(CDatawireLink& link, CDatawireChannel& channel, const char* logLine) {
    // The copy is put back after the terminate, so the caller sees the stage's outcome and not the
    // terminate's.
    const HostReply kept = link.GetReply();
    Log().Log("%s", logLine);
    channel.BuildTerminateSession(link.ClientRef());
    // The result is ignored, but a retryable code still moves the host cursor.
    ExchangeTerminateWithRetry(channel, link.Hosts(), true);
    link.Reply() = kept;
}

}  // namespace

bool ConnectWithFailover(CDatawireChannel& channel, CDatawireLink& link) {
    // The shutdown event is set before connecting so that reply waits can end on shutdown;
    // disconnecting first makes every connect a fresh one.
    channel.SetShutdownEvent(link.Shutdown());
    channel.Disconnect();
    if (channel.Connect()) return true;
    link.TakeChannelError(channel);
    Log().Log(hosttext::kTryingNextHost, link.GetReply().errorText.c_str());

    std::string next;
    // NextHost wraps, so with a single host listed the failover tries that same host again.
    if (!link.Hosts().NextHost(next)) {
        Log().Log("%s", hosttext::kNoHost);
        return false;
    }
    channel.SetHost(next);
    // Only one failover step is taken; a second failure leaves that connect's error in the reply.
    if (channel.Connect()) return true;
    link.TakeChannelError(channel);
    Log().Log(hosttext::kConnectError, link.GetReply().errorText.c_str());
    return false;
}

bool SendSettleHeader(CDatawireLink& link, CDatawireChannel& channel, const std::string& headerRecord) {
    std::string host;
    // An empty host list fails before any connect is attempted.
    if (!link.Hosts().GetCurrentHost(host)) {
        Log().Log("%s", hosttext::kNoHost);
        return false;
    }
    channel.SetHost(host);
    if (!ConnectWithFailover(channel, link)) return false;
    Log().Log(hosttext::kSettleHeader, headerRecord.c_str());
    channel.BuildInitiateSession(headerRecord, link.ClientRef());
    // The capture flag makes the reply's SessionContext the one that later details and the trailer
    // must match.
    const ExchangeResult result = ExchangeSessionWithRetry(channel, link.Hosts(), true, true);
    if (!result.ok) {
        link.TakeChannelError(channel);
        Log().Log(hosttext::kSendReceiveError, link.GetReply().errorText.c_str());
    }
    // The payload is copied even after a failure, replacing the empty response that
    // TakeChannelError left.
    link.Reply().response = channel.GetPayload();
    Log().Log(hosttext::kHeaderResponse, link.GetReply().response.c_str());
    return result.ok;
}

bool SendSettleDetail(CDatawireLink& link, CDatawireChannel& channel, const std::string& detailRecord) {
    if (!ReconnectWhenClosing(link, channel)) return false;
    Log().Log(hosttext::kDetailSending, hosttext::kTruncated);
    link.PostActivityStart(kActivitySettleDetail);
    channel.BuildSessionTransaction(detailRecord, link.ClientRef());
    // With no capture, a reply naming another session is refused as a bad response.
    const ExchangeResult result = ExchangeSessionWithRetry(channel, link.Hosts(), false, true);
    if (!result.ok) {
        link.TakeChannelError(channel);
        Log().Log(hosttext::kDetailError, link.GetReply().errorText.c_str());
        // The session is closed after a failed detail; a passing detail leaves it open for the
        // next record.
        SendEmptyTerminate(link, channel, hosttext::kDetailTerminate);
    }
    link.Reply().response = channel.GetPayload();
    Log().Log(hosttext::kDetailResponse, link.GetReply().response.c_str());
    return result.ok;
}

bool SendSettleTrailer(CDatawireLink& link, CDatawireChannel& channel, const std::string& trailerRecord) {
    if (!ReconnectWhenClosing(link, channel)) return false;
    link.PostActivityStart(kActivitySettleTrailer);
    Log().Log(hosttext::kSettleTrailer, trailerRecord.c_str());
    channel.BuildSessionTransaction(trailerRecord, link.ClientRef());
    const ExchangeResult result = ExchangeSessionWithRetry(channel, link.Hosts(), false, true);
    if (result.ok) {
        link.Reply().response = channel.GetPayload();
        Log().Log(hosttext::kTrailerResponse, link.GetReply().response.c_str());
    } else {
        link.TakeChannelError(channel);
        Log().Log(hosttext::kSendReceiveError, link.GetReply().errorText.c_str());
    }
    // The terminate follows the trailer whether it passed or failed.
    SendEmptyTerminate(link, channel, hosttext::kTrailerTerminate);
    return result.ok;
}

}  // namespace halvex
