#pragma once

#include <atomic>

#include "base/MonitorEvents.h"
#include "base/ServerMetrics.h"
#include "core/OpenItemCounter.h"
#include "core/SequenceCounter.h"
#include "core/TransactionQueue.h"
#include "platform/Clock.h"
#include "platform/Event.h"

namespace halvex {

class CCryptoService;

// The objects that the workers share, passed to each instead of reached for: the crypto
// service (started by the process before any worker), the clock, the transaction queue,
// the batch's sequence and open-item counters, the monitor's event queue, the shutdown
// event (manual reset; set when the host side stops taking new work) and the host cut event
// (set after the stop's drain). Created once by main before any worker and outliving them all (tests
// make their own); each member is thread-safe on its own.
struct CServerContext {
    CServerContext(CCryptoService& cryptoService, const IClock& clockSource)
        : crypto(cryptoService), clock(clockSource) {}
    CServerContext(const CServerContext&) = delete;
    CServerContext& operator=(const CServerContext&) = delete;

    CCryptoService& crypto;
    const IClock& clock;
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
