/*
 * Ties the monitor's parts to the server context: a model, the view thread that redraws it, a
 * screen chosen by mode and terminal, and a status server whose callbacks build page text on
 * demand. Facts gathers the title facts from the context and the view, reading batch details
 * through the cached CBatchFacts. Both the view and the status page's threads call it. Start sets
 * the screen before starting the view, and Stop undoes this in reverse.
 */
#include "app/monitor/Monitor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "app/QPXView.h"
#include "app/monitor/MetricsText.h"
#include "app/monitor/MonitorAlerts.h"
#include "app/monitor/PlainScreen.h"
#include "app/monitor/StatusPage.h"
#include "app/monitor/TerminalMonitor.h"
#include "base/CriticalStop.h"
#include "base/config/ParameterSet.h"
#include "base/log/LogWriter.h"
#include "host/datawire/HostList.h"

namespace halvex {

namespace {

constexpr const char* kStarted = "Interfaces initialized successfully.";
constexpr const char* kStopped = "Interfaces Stopped.";
constexpr const char* kNotStarted = "Interfaces not started: ";

}  // namespace

CMonitor::CMonitor(CServerContext& context, const CQPXView& view)
    : context_(context),
      view_(view),
      batch_(context.clock),
      monitorView_(context.monitor, model_, context.metrics, context.clock, [this] { return Facts(); }),
      status_({[this] {
                   // The live online flag goes to the batch cache, so a start or stop shows
                   // without waiting for the cache to expire.
                   return StatusPageHtml(model_.Snapshot(), batch_.Read(view_.IsOnline()), context_.hosts.Snapshot(),
                                         context_.clock.WallTime());
               },
               [this] {
                   // Read live, not from the view's last refresh: a scrape sees the state of now.
                   return MetricsText(context_.metrics, Facts(),
                                      {CLogWriter::Instance().LinesQueued(), context_.monitor.Dropped()});
               },
               [this] { return view_.IsOnline() && !context_.criticalStop.IsOnRecord(); },
               [this] { return HealthProblem(Facts()); }}) {}

CMonitor::~CMonitor() { Stop(); }

TitleFacts CMonitor::Facts() const {
    TitleFacts facts;
    facts.online = view_.IsOnline();
    facts.queued = context_.queue.Count();
    facts.connections = view_.GetConnectionCount();
    const OpenBatchFacts batch = batch_.Read(facts.online);
    // The counter is the database thread's; while it is stopped the file tells.
    facts.itemsInBatch = facts.online || !batch.known ? context_.openItems.Get() : batch.itemsInBatch;
    facts.settleableItems = batch.settleableItems;
    facts.criticalStop = context_.criticalStop.IsOnRecord();
    // A pending entry of the upload running now is not in doubt yet.
    facts.settlementInDoubt = batch.settlementInDoubt && !context_.settlementInFlight.load();
    facts.settlement = batch.settlement;
    facts.partnerName = context_.parameters.Value(kParamPartnerName);
    const CReversalWorker::Backlog reversals = view_.ReversalBacklog();
    facts.pendingReversals = static_cast<int>(reversals.count);
    // oldestSince 0 means no reversal is pending, which leaves the age at its default; max keeps a
    // wall clock that stepped back from giving a negative age.
    if (reversals.oldestSince != 0)
        facts.oldestReversalAgeSeconds = std::max<int64_t>(0, context_.clock.WallTime() - reversals.oldestSince);
    return facts;
}

void CMonitor::Start(bool serviceMode, const CSettings& settings) {
    if (!serviceMode) {
        // Full-screen mode needs both stdout and stdin on a terminal; otherwise, or if Open fails,
        // plain lines go to stdout.
        if (::isatty(STDOUT_FILENO) == 1 && ::isatty(STDIN_FILENO) == 1) {
            terminal_ = std::make_unique<CTerminalMonitor>(model_, monitorView_, context_.clock);
            if (terminal_->Open()) {
                monitorView_.SetScreen(terminal_.get());
            } else {
                terminal_.reset();
            }
        }
        if (!terminal_) {
            plain_ = std::make_unique<CPlainScreen>(stdout);
            monitorView_.SetScreen(plain_.get());
        }
    }
    // In service mode no screen is set, but the view thread still starts.
    monitorView_.Start();
    StartStatusPage(settings);
}

void CMonitor::StartStatusPage(const CSettings& settings) {
    // A status port of 0 leaves the status page off.
    if (settings.statusPort == 0) return;
    if (status_.Start(settings.statusAddress, settings.statusPort)) {
        CLogWriter::Instance().Log("Status page listening on %s port %d.", settings.statusAddress.c_str(),
                                   settings.statusPort);
    } else {
        CLogWriter::Instance().Log("Status page not started: %s.", status_.ErrorText().c_str());
    }
}

void CMonitor::Stop() {
    // The status page stops first, then the view thread, and only after that is the terminal
    // closed and the screens freed.
    status_.Stop();
    monitorView_.Stop();
    if (terminal_) terminal_->Close();
    terminal_.reset();
    plain_.reset();
}

void CMonitor::Report(const std::string& text) {
    CMutexLock guard(reportLock_);
    lastReport_ = text;
}

void CMonitor::RecordStart(bool started) {
    std::string outcome = kStarted;
    if (!started) {
        CMutexLock guard(reportLock_);
        // lastReport_ is read under reportLock_ because Report may run on another thread at the
        // same moment.
        outcome = kNotStarted + lastReport_;
    }
    model_.SetOutcome(outcome);
    model_.SetProgress("");
    monitorView_.Redraw();
}

void CMonitor::RecordStop() {
    model_.SetOutcome(kStopped);
    model_.SetProgress("");
    monitorView_.Redraw();
}

}  // namespace halvex
