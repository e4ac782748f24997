#pragma once

#include "core/ServerContext.h"
#include "host/datawire/DatawireLink.h"
#include "host/datawire/DatawireOptions.h"

namespace halvex {

// How the workers reach the Datawire hosts: the options of the current start (the
// settings' port and the parameters in force), and the services of a worker's link (the
// context's TLS, host list, clock and monitor). `shutdown` ends the link's reply waits.
DatawireOptions CurrentDatawireOptions(const CServerContext& context);
LinkServices WorkerLinkServices(CServerContext& context, CEvent* shutdown);

}  // namespace halvex
