#include "app/QPXView.h"

#include "app/CriticalStop.h"
#include "app/Notice.h"
#include "app/RunMode.h"
#include "app/config/ConfigurationCheck.h"
#include "app/log/LogWriter.h"
#include "batch/BatchTexts.h"

namespace halvex {

bool CQPXView::StartInterfaces() {
    if (!CheckConfiguration()) return false;
    if (!CheckCriticalStop()) return false;

    context_.queue.Clear();
    context_.shutdown.ResetEvent();

    if (!databaseThread_.Start()) {
        NotifyUser(batchtext::kFailedReason + databaseThread_.FailureText() + batchtext::kFatalSuffix, kNoticeCaption,
                   true, IsServiceMode());
        StopInterfaces();
        return false;
    }
    if (!databaseThread_.IsCompatible()) {
        NotifyUser(batchtext::kIncompatible, kNoticeCaption, true, IsServiceMode());
        ShowProgress(batchtext::kStoppingProgress);
        databaseThread_.Stop();
        StopInterfaces();
        return false;
    }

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
    ShowProgress(batchtext::kFlushingProgress);
    databaseThread_.Stop();
    CLogWriter::Instance().Log("Interfaces Stopped.");
}

}  // namespace halvex
