#pragma once

#include "core/ServerContext.h"
#include "host/datawire/DatawireLink.h"
#include "host/datawire/DatawireOptions.h"

namespace halvex {

// How the workers reach the Datawire hosts: the options of the current start (the
// settings' port and the parameters in force; a worker takes them once per start), and the
// services of a worker's link (the context's TLS, host list, clock and monitor with those
// options). `shutdown` ends the link's reply waits.
DatawireOptions CurrentDatawireOptions(const CServerContext& context);
LinkServices WorkerLinkServices(CServerContext& context, const DatawireOptions& options, CEvent* shutdown);

}  // namespace halvex
