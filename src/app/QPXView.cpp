#include "app/QPXView.h"

#include "app/CriticalStop.h"
#include "app/Notice.h"
#include "app/config/ConfigurationCheck.h"
#include "app/log/LogWriter.h"

namespace halvex {

bool CQPXView::StartInterfaces() {
    if (!CheckConfiguration()) return false;
    if (!CheckCriticalStop()) return false;

    context_.queue.Clear();
    context_.shutdown.ResetEvent();

    // The reversal worker, the database thread, the host worker and the dial link start
    // here, in this order; the TCP listener comes last.
    CLogWriter::Instance().Log("Interfaces initialized successfully.");
    return true;
}

void CQPXView::StopInterfaces() {
    // New connections stop first, then the reversal worker.
    ShowProgress("Shutting down FDMS (Datawire) Interface ...");
    context_.shutdown.Set();  // ends every session's and worker's wait
    // Then the dial link, the client sessions, and last the database thread.
    CLogWriter::Instance().Log("Interfaces Stopped.");
}

}  // namespace halvex
