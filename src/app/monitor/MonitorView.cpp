/*
 * Runs the view thread's loop: it waits on the event queue only until the next title refresh is
 * due, counts and lists each drained event, refreshes the facts once 500 ms have passed, and then
 * has the screen draw a fresh snapshot.
 */
#include "app/monitor/MonitorView.h"

#include <pthread.h>

#include "platform/Tick.h"

namespace halvex {

CMonitorView::CMonitorView(CMonitorEvents& events, CMonitorModel& model, CServerMetrics& metrics, const IClock& clock,
                           FactsSource facts)
    : events_(events), model_(model), metrics_(metrics), clock_(clock), facts_(std::move(facts)) {}

CMonitorView::~CMonitorView() { Stop(); }

bool CMonitorView::Start() {
    if (thread_.joinable()) return true;
    stopping_ = false;
    // The model holds real facts and a title before the thread's first draw.
    RefreshFacts();
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "hx-monitor");
        Run();
    });
    return true;
}

void CMonitorView::Stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    // Waking the queue ends Drain's wait, so the thread sees stopping_ without sitting out the
    // rest of its 500 ms wait.
    events_.Wake();
    thread_.join();
}

void CMonitorView::RefreshFacts() { model_.SetFacts(facts_(), clock_.WallTime()); }

void CMonitorView::Run() {
    uint32_t refreshedAt = clock_.TickCount();
    while (!stopping_) {
        const uint32_t elapsed = TickElapsed(refreshedAt, clock_.TickCount());
        // Example: 320 ms after a refresh the wait is 180 ms; once 500 ms have passed it is 0.
        const uint32_t wait = elapsed >= kTitleRefreshMs ? 0 : kTitleRefreshMs - elapsed;
        const std::vector<MonitorEvent> events = events_.Drain(wait);
        if (stopping_) break;
        for (const MonitorEvent& event : events) {
            if (event.isActivity) metrics_.CountActivity(event.isEnd, event.kind);
            const std::string line = model_.AddTrafficLine(event.text, clock_.WallTime());
            if (screen_ != nullptr) screen_->ShowTrafficLine(line);
        }
        if (TickElapsed(refreshedAt, clock_.TickCount()) >= kTitleRefreshMs) {
            refreshedAt = clock_.TickCount();
            RefreshFacts();
        }
        if (screen_ != nullptr) screen_->Draw(model_.Snapshot());
    }
}

}  // namespace halvex
