/*
 * Builds a worker's Datawire options from the context's settings and parameters in force, and
 * bundles them with the context's TLS, host list, clock and monitor.
 */
#include "workers/HostTransport.h"

namespace halvex {

DatawireOptions CurrentDatawireOptions(const CServerContext& context) {
    return DatawireOptionsFrom(context.settings, context.parameters.Get());
}

LinkServices WorkerLinkServices(CServerContext& context, const DatawireOptions& options, CEvent* shutdown) {
    return {context.tls, options, context.hosts, context.clock, &context.monitor, shutdown};
}

}  // namespace halvex
