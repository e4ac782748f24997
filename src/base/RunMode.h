#pragma once

namespace halvex {

// Whether the process runs under the service host ("/started_as_service"): then no
// notice is ever shown and every question takes its default answer. Set once at start,
// before any worker thread exists; read from any thread.
bool IsServiceMode();
void SetServiceMode(bool serviceMode);

}  // namespace halvex
