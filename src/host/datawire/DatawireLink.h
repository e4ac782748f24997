#pragma once

#include <cstdint>
#include <string>

#include "host/datawire/DatawireChannel.h"
#include "host/datawire/HostList.h"

namespace halvex {

class CEvent;
class CMonitorEvents;
class CTransaction;
class IClock;

// The outcome of a link's last operation.
struct HostReply {
    std::string response;  // the decoded reply payload (the host's record), or empty
    int32_t errorCode = -1;  // the channel's error code after a failure
    std::string errorText;  // its text (for discovery, the attempt summary)
    bool fromDatawire = false;  // whether Datawire itself reported the failure
    // The host may have received the failed exchange's request, and no answer of its was
    // read (see CDatawireChannel::IsReplyInDoubt): a reply that timed out or was cut by
    // the shutdown event, a close or reset, an HTTP error, an unreadable or empty reply,
    // Datawire codes 8, 11, 203 to 206. False when the request certainly never left (no
    // host, connect refused, handshake failed, request refused before sending).
    bool inDoubt = false;
};

// The services a link works with: the TLS context and the options of the channels it
// opens, the host list it reads and moves, the clock of its ping measurement, the monitor
// its activities go to and the shutdown event that ends its reply waits (both may be null).
// All must outlive the link.
struct LinkServices {
    CSecurityProvider& tls;
    DatawireOptions options;
    CHostList& hosts;
    const IClock& clock;
    CMonitorEvents* monitor = nullptr;
    CEvent* shutdown = nullptr;
};

// One logical operation with Datawire (an authorisation, a discovery pass, a settlement
// session) under one client reference, leaving its outcome in a HostReply. Short-lived,
// made and used by one thread; channels it opens are its own.
class CDatawireLink {
public:
    CDatawireLink(std::string clientRef, const LinkServices& services)
        : clientRef_(std::move(clientRef)), services_(services) {}

    // The host's ping time plus the exchange's own time, in ms; -1 when it cannot be had.
    // The host list keeps the result for the status page.
    int32_t PingHost(const std::string& hostName);
    // Asks the discovery hosts (parameters 5 and 6) for the transaction hosts and fills the
    // host list with every host answering a ping, fastest first (equal times in the order
    // listed). False, the list unchanged, when no host could be had.
    bool DiscoverHosts();
    // Sends the transaction's host record on the connected channel (once more after a
    // passing Datawire condition, except for a debit sale) and disconnects it.
    bool SendAuthorization(CDatawireChannel& channel, const CTransaction& transaction);

    const HostReply& GetReply() const { return reply_; }
    HostReply& Reply() { return reply_; }
    const std::string& ClientRef() const { return clientRef_; }
    CHostList& Hosts() const { return services_.hosts; }
    // A channel to no host yet, made as this link's channels are.
    CDatawireChannel NewChannel() const { return CDatawireChannel(services_.tls, services_.options); }
    CEvent* Shutdown() const { return services_.shutdown; }

    // The reply takes the channel's error (response empty).
    void TakeChannelError(const CDatawireChannel& channel);
    void PostActivityStart(int kind) const;
    void PostActivityEnd(int kind) const;

private:
    bool ConnectDiscoveryHost(CDatawireChannel& channel);
    int32_t MeasurePing(const std::string& hostName);

    std::string clientRef_;
    LinkServices services_;
    HostReply reply_;
};

}  // namespace halvex
