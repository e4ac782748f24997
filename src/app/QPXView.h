#pragma once

#include "app/ServerContext.h"
#include "batch/DatabaseThread.h"

namespace halvex {

// The owner of the long-running workers: starts them in a fixed order after the start
// checks and stops them in the reverse hand-off order. Start and stop run on the main
// thread only; Stop may be called in any state (each step checks its worker).
class CQPXView {
public:
    explicit CQPXView(CServerContext& context) : context_(context), databaseThread_(context.queue) {}

    // True when every interface started. A refusal (configuration, critical stop) has
    // shown its own notice and leaves the interfaces stopped.
    bool StartInterfaces();
    void StopInterfaces();

private:
    CServerContext& context_;
    CDatabaseThread databaseThread_;
};

}  // namespace halvex
