/*
 * Runs the link's host exchanges: pinging a host, discovering the hosts and ordering them by ping
 * time, and sending an authorization with retry. Ping and discovery each make their own channel
 * through NewChannel, set the shutdown event and host, connect, exchange one request and
 * disconnect. On a failure, TakeChannelError copies the channel's code, text, Datawire flag and
 * in-doubt verdict into reply_, so reply_ describes the last channel that failed. Ping times are
 * recorded in services_.hosts, and a successful discovery replaces the host list there.
 */
#include "host/datawire/DatawireLink.h"

#include <map>

#include "base/MonitorEvents.h"
#include "base/log/LogWriter.h"
#include "core/TranCodes.h"
#include "core/Transaction.h"
#include "host/HostTexts.h"
#include "host/datawire/DatawireRetry.h"
#include "platform/Clock.h"
#include "platform/Tick.h"

namespace halvex {

namespace {

// The channel's codes for a reply that did not come whole after the request went out: no
// record within the budget (also a connection closed unanswered), and a read that failed.

}  // namespace

// The response is cleared so that a failed exchange never leaves an earlier payload behind. The
// in-doubt flag tells the caller whether the host may have acted on the request.
void CDatawireLink::TakeChannelError(const CDatawireChannel& channel) {
    reply_.response.clear();
    reply_.errorCode = channel.GetErrorCode();
    reply_.errorText = channel.GetErrorText();
    reply_.fromDatawire = channel.IsDatawireError();
    reply_.inDoubt = channel.IsReplyInDoubt();
}

void CDatawireLink::PostActivityStart(int kind) const {
    if (services_.monitor != nullptr) services_.monitor->PostActivityStart(kind);
}

void CDatawireLink::PostActivityEnd(int kind) const {
    if (services_.monitor != nullptr) services_.monitor->PostActivityEnd(kind);
}

int32_t CDatawireLink::PingHost(const std::string& hostName) {
    // Failed measurements are recorded as well, with the value -1.
    const int32_t ms = MeasurePing(hostName);
    services_.hosts.RecordPing(hostName, ms);
    return ms;
}

int32_t CDatawireLink::MeasurePing(const std::string& hostName) {
    CDatawireChannel channel = NewChannel();
    channel.SetShutdownEvent(services_.shutdown);
    channel.SetHost(hostName);
    if (!channel.Connect()) {
        TakeChannelError(channel);
        CLogWriter::Instance().Log(hosttext::kPingConnectError, reply_.errorText.c_str());
        return -1;
    }
    channel.BuildPing(clientRef_);
    // The timer covers only the exchange, not the connect. The result adds the time the host
    // reported: for example, 40 ms from the host and 120 ms elapsed give 160.
    const uint32_t start = services_.clock.TickCount();
    int32_t hostTimeMs = 0;
    const ExchangeResult result = channel.ExchangePing(hostTimeMs);
    const uint32_t elapsed = TickElapsed(start, services_.clock.TickCount());
    channel.Disconnect();
    if (!result.ok) {
        TakeChannelError(channel);
        return -1;
    }
    return hostTimeMs + static_cast<int32_t>(elapsed);
}

// The first attempt uses the channel's current host, the second uses secondaryUrl on the same
// channel. After two failures the channel is left pointing at the secondary host.
bool CDatawireLink::ConnectDiscoveryHost(CDatawireChannel& channel) {
    if (channel.Connect()) return true;
    TakeChannelError(channel);
    reply_.errorText = hosttext::kFirstAttempt + channel.GetHost() + "): " + channel.GetErrorText() + "\r\n";
    CLogWriter::Instance().Log(hosttext::kDiscoveryTryingNext, reply_.errorText.c_str());

    channel.SetHost(services_.options.secondaryUrl);
    if (channel.Connect()) return true;
    // The first attempt's text is saved before TakeChannelError overwrites reply_. The final text
    // then lists the second failure first, followed by the first.
    const std::string first = reply_.errorText;
    TakeChannelError(channel);
    reply_.errorText = hosttext::kSecondAttempt + channel.GetHost() + "): " + channel.GetErrorText() + "\r\n" + first;
    CLogWriter::Instance().Log(hosttext::kDiscoveryConnectError, reply_.errorText.c_str());
    return false;
}

bool CDatawireLink::DiscoverHosts() {
    CDatawireChannel channel = NewChannel();
    channel.SetShutdownEvent(services_.shutdown);
    channel.SetHost(services_.options.primaryUrl);
    PostActivityStart(kActivityDiscovery);
    if (!ConnectDiscoveryHost(channel)) return false;

    channel.BuildDiscoveryRequest();
    // Slots the discovery reply did not fill stay empty, and the loop below skips them.
    std::string urls[CHostList::kMostHosts];
    if (!channel.ExchangeDiscovery(urls[0], urls[1], urls[2], urls[3]).ok) {
        TakeChannelError(channel);
        channel.Disconnect();
        return false;
    }
    PostActivityEnd(kActivityDiscovery);

    // Ascending ping time; hosts with the same time all stay, in the order listed (a
    // multimap keeps equal keys in insertion order).
    std::multimap<int32_t, std::string> byPing;
    // Each host is pinged over its own channel while the discovery channel stays connected; that
    // channel is disconnected only after the pings.
    for (const std::string& url : urls) {
        if (url.empty()) continue;
        const int32_t ms = PingHost(url);
        // Hosts that could not be pinged (-1) are dropped from the ordering.
        if (ms >= 0) byPing.emplace(ms, url);
    }
    channel.Disconnect();
    // When no host answered, false is returned and the host list is left as it was.
    if (byPing.empty()) return false;

    std::string ordered[CHostList::kMostHosts];
    size_t position = 0;
    // Slots beyond the reachable hosts are passed to SetHosts as empty strings.
    for (const auto& [ms, host] : byPing) ordered[position++] = host;
    services_.hosts.SetHosts(ordered[0], ordered[1], ordered[2], ordered[3]);
    return true;
}

bool CDatawireLink::SendAuthorization(CDatawireChannel& channel, const CTransaction& transaction) {
    channel.BuildTransaction(transaction.hostRequest, clientRef_);
    // Retry is turned off only for kTranDebitSale; every other transaction may be retried.
    const bool retry = transaction.tranCodeId != kTranDebitSale;
    const ExchangeResult result = ExchangeTransactionWithRetry(channel, services_.hosts, retry);
    if (result.ok) {
        // On success, reply_.response takes the evaluated payload, not the raw HTTP reply. The
        // channel is disconnected in either case.
        reply_.response = channel.GetPayload();
    } else {
        TakeChannelError(channel);
    }
    channel.Disconnect();
    return result.ok;
}

}  // namespace halvex
