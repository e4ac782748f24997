#include "workers/HostTransport.h"

namespace halvex {

DatawireOptions CurrentDatawireOptions(const CServerContext& context) {
    return DatawireOptionsFrom(context.settings, context.parameters.Get());
}

LinkServices WorkerLinkServices(CServerContext& context, CEvent* shutdown) {
    return {context.tls, CurrentDatawireOptions(context), context.hosts, context.clock, &context.monitor, shutdown};
}

}  // namespace halvex
