#pragma once

#include <atomic>

#include "base/MonitorEvents.h"
#include "base/ServerMetrics.h"
#include "base/config/ParameterSnapshot.h"
#include "core/OpenItemCounter.h"
#include "core/SequenceCounter.h"
#include "core/TransactionQueue.h"
#include "platform/Clock.h"
#include "platform/Event.h"

namespace halvex {

class CClientRefGenerator;
class CCriticalStop;
class CCryptoService;
class CHostList;
class CLaneList;
class CSecurityProvider;
struct CSettings;

// The long-lived services of one server process, built once by main before any context
// and outliving every context made over them (tests build their own). Each is thread-safe
// on its own; the settings are read only.
struct ServerServices {
    const CSettings& settings;
    CCryptoService& crypto;
    CSecurityProvider& tls;  // the TLS client context of every host channel
    CHostList& hosts;  // the Datawire transaction hosts and their cursor
    CLaneList& lanes;
    CClientRefGenerator& clientRefs;  // the Datawire client references
    CCriticalStop& criticalStop;
};

// The objects that the workers share, passed to each instead of reached for: the process's
// services (see ServerServices), the clock, the merchant parameters of the current start
// (taken by the start sequence before any worker starts), the transaction queue, the batch's sequence and
// open-item counters, the monitor's event queue, the shutdown event (manual reset; set when
// the host side stops taking new work) and the host cut event (set after the stop's drain).
// Created once by main before any worker and outliving them all (tests make their own);
// each member is thread-safe on its own.
struct CServerContext {
    CServerContext(const ServerServices& services, const IClock& clockSource)
        : settings(services.settings),
          crypto(services.crypto),
          tls(services.tls),
          hosts(services.hosts),
          lanes(services.lanes),
          clientRefs(services.clientRefs),
          criticalStop(services.criticalStop),
          clock(clockSource) {}
    CServerContext(const CServerContext&) = delete;
    CServerContext& operator=(const CServerContext&) = delete;

    const CSettings& settings;
    CCryptoService& crypto;
    CSecurityProvider& tls;
    CHostList& hosts;
    CLaneList& lanes;
    CClientRefGenerator& clientRefs;
    CCriticalStop& criticalStop;
    const IClock& clock;
    CParameterSnapshot parameters;
    CTransactionQueue queue{clock, &crypto};
    CSequenceCounter sequence;
    COpenItemCounter openItems;
    CMonitorEvents monitor;
    CServerMetrics metrics;
    CEvent shutdown{CEvent::Reset::Manual};
    // Set by the stop once the host exchanges in flight had their drain: it ends the host
    // exchanges (authorisations, settlements, dial waits) that still run, whose outcome is
    // then unknown. Never before the drain, so a stop does not cut what was about to end.
    CEvent hostCut{CEvent::Reset::Manual};
    // Set by the dial link while its thread serves the queue's status-12 entries; without
    // it nobody answers the dial route, and its waiters give up after a dead modem's time.
    CEvent dialLinkRunning{CEvent::Reset::Manual};
    // Set by the dial link while a modem call is up and in use: the dial route is preferred.
    CEvent dialLinkActive{CEvent::Reset::Manual};
    // True while a batch close's upload runs: its journal entry is pending but not yet in doubt.
    std::atomic<bool> settlementInFlight{false};
};

}  // namespace halvex
