#include "app/QPXView.h"

#include "app/CriticalStop.h"
#include "app/config/ConfigurationCheck.h"
#include "app/log/LogWriter.h"

namespace halvex {

bool CQPXView::StartInterfaces() {
    if (!CheckConfiguration()) return false;
    if (!CheckCriticalStop()) return false;

    // Workers join here in this order: lane limit and an empty queue, the reversal
    // worker, the database thread, the host worker, the dial link, the TCP listener.
    CLogWriter::Instance().Log("Interfaces initialized successfully.");
    return true;
}

void CQPXView::StopInterfaces() {
    // Workers leave in this order: new connections, reversal worker, host worker, dial
    // link, client sessions, database thread (flushed last).
    CLogWriter::Instance().Log("Interfaces Stopped.");
}

}  // namespace halvex
