#pragma once

#include "core/TransactionQueue.h"
#include "platform/Event.h"

namespace halvex {

// The objects that the workers share: the transaction queue and the shutdown event
// (manual reset; set when the host side stops, it ends every wait of the sessions, the
// database thread and the dial link). Created once by main before any worker and
// outliving them all; each member is thread-safe on its own.
struct CServerContext {
    CTransactionQueue queue;
    CEvent shutdown{CEvent::Reset::Manual};
};

}  // namespace halvex
