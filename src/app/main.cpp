// halvex-server: the payment transaction server, and the operator's commands on its
// stored configuration.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "app/InstallationCheck.h"
#include "app/ParameterCommands.h"
#include "app/QPXView.h"
#include "app/ServerApp.h"
#include "app/ServiceNotifier.h"
#include "app/SettlementCommand.h"
#include "app/monitor/Monitor.h"
#include "base/CriticalStop.h"
#include "base/Notice.h"
#include "base/ProductInfo.h"
#include "base/config/ParameterStore.h"
#include "base/config/Settings.h"
#include "core/ClientRefGenerator.h"
#include "core/LaneList.h"
#include "core/ServerContext.h"
#include "host/datawire/HostList.h"
#include "host/tls/SecurityProvider.h"
#include "security/CryptoService.h"

namespace {

constexpr int kExitBadSettings = 2;
constexpr int kExitNotStarted = 1;

// Signals are taken by sigwait on the main thread; every thread inherits this mask, so
// no worker is ever interrupted by them. SIGWINCH is blocked with them for the terminal
// monitor's own waiter (it is not one of the returned control signals).
sigset_t BlockControlSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigset_t blocked = signals;
    sigaddset(&blocked, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    return signals;
}

constexpr const char* kRunningStatus = "Interfaces initialized successfully.";

// The next control signal, or 0 when `period` (non-zero) passed without one.
int WaitForSignal(const sigset_t& signals, std::chrono::milliseconds period) {
    for (;;) {
        if (period.count() == 0) {
            int signal = 0;
            if (sigwait(&signals, &signal) == 0) return signal;
            continue;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(period);
        const timespec limit{static_cast<time_t>(seconds.count()),
                             static_cast<long>(std::chrono::nanoseconds(period - seconds).count())};
        const int signal = sigtimedwait(&signals, nullptr, &limit);
        if (signal > 0) return signal;
        if (errno == EAGAIN) return 0;
    }
}

// Runs the server until SIGINT or SIGTERM; SIGHUP restarts the interfaces, which also
// re-reads the stored merchant parameters. Under a service manager's watchdog the loop
// wakes at least every half interval and sends the keep-alive only when the queue and the
// workers still move.
int RunServer(bool serviceMode, const halvex::CSettings& settings, const sigset_t& signals,
              halvex::CCriticalStop& criticalStop, halvex::CParameterStore& parameters) {
    // The process's services: built here once, handed down by reference through the context.
    halvex::CCryptoService crypto(settings);
    halvex::CSecurityProvider tls;
    halvex::CServerApp app(serviceMode, settings, crypto, tls, parameters);
    if (!app.InitInstance()) return kExitNotStarted;

    halvex::CHostList hosts;
    halvex::CLaneList lanes;
    halvex::CClientRefGenerator clientRefs;
    const halvex::CServiceNotifier notifier;
    halvex::CServerContext context({settings, crypto, tls, hosts, lanes, clientRefs, criticalStop},
                                   halvex::SystemClock());
    context.parameters.Take(parameters.Snapshot());  // as InitInstance read them, for the monitor
    // The TLS channels count their handshakes and exchange times there while the context lives.
    tls.SetMetrics(&context.metrics);
    halvex::CQPXView view(context, parameters);
    halvex::CMonitor monitor(context, view);
    halvex::SetStatusReporter([&notifier, &monitor](const std::string& text) {
        notifier.Status(text);
        monitor.Report(text);
    });
    monitor.Start(serviceMode, settings);
    const auto start = [&] {
        const bool started = view.StartInterfaces();
        monitor.RecordStart(started);
        if (started) notifier.Ready(kRunningStatus);
    };
    start();
    for (;;) {
        const int signal = WaitForSignal(signals, notifier.KeepAlivePeriod());
        if (signal == 0) {
            if (view.WorkersMove()) notifier.Watchdog();
            continue;
        }
        if (signal == SIGHUP) {
            notifier.Reloading();
        } else {
            notifier.Stopping();
        }
        view.StopInterfaces();
        monitor.RecordStop();
        if (signal != SIGHUP) break;
        start();
    }
    monitor.Stop();
    halvex::SetStatusReporter(nullptr);
    tls.SetMetrics(nullptr);
    app.ExitInstance();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Card data, keys and the logs are for the server's account alone: every file and
    // folder the process makes is closed to others, whatever umask it was started with.
    ::umask(077);
    // Built first, so that its three-minute window counts from the process start.
    halvex::CCriticalStop criticalStop;
    const sigset_t signals = BlockControlSignals();

    CLI::App cli{std::string(halvex::kProductName) + " payment transaction server"};
    bool service = false, showParams = false, showLanes = false, version = false, check = false;
    std::vector<std::string> setParams;
    std::string laneDescription, settlement;
    cli.add_flag("--service", service, "Run as a service (same as /started_as_service)");
    cli.add_flag("--show-params", showParams, "Print the stored merchant parameters and exit");
    cli.add_option("--set-param", setParams, "Store merchant parameters N=VALUE (validated as a whole set)");
    cli.add_flag("--show-lanes", showLanes, "Print the lane ids of parameter 22 with their descriptions");
    cli.add_option("--set-lane", laneDescription, "Describe a lane: LANEID=DESCRIPTION");
    cli.add_flag("--check", check,
                 "Check halvex.conf, the merchant parameters, the key container and the database; exit 0 or 2");
    cli.add_option("--settlement", settlement,
                   "Resolve the settlement in doubt as the processor confirmed it: accepted closes exactly the "
                   "uploaded items, rejected leaves them open for the next close. Only while the server is stopped")
        ->check(CLI::IsMember({"accepted", "rejected"}));
    cli.add_flag("--version", version, "Print the program version and exit");
    cli.allow_extras();
    CLI11_PARSE(cli, argc, argv);

    for (const std::string& extra : cli.remaining()) {
        if (extra == "/started_as_service") {
            service = true;
        } else {
            std::fprintf(stderr, "Unknown argument: %s\n", extra.c_str());
            return kExitBadSettings;
        }
    }

    if (version) {
        std::printf("%s (%s)\n", halvex::kProductName, halvex::kFileVersion);
        return 0;
    }
    if (check) return halvex::CheckInstallation(stdout);
    // The stored set stays process-wide while the record builders read it through GetParameter.
    halvex::CParameterStore& store = halvex::CParameterStore::Instance();
    if (showParams) return halvex::ShowParameters(store, stdout, stderr);
    if (!setParams.empty()) return halvex::SetParameters(store, setParams, stdout, stderr);
    if (showLanes) return halvex::ShowLanes(store, stdout, stderr);
    if (!laneDescription.empty()) return halvex::SetLaneDescription(store, laneDescription, stdout, stderr);

    halvex::CSettings settings;
    std::string error;
    if (!halvex::CSettings::LoadFile(halvex::CSettings::kFileName, settings, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitBadSettings;
    }
    if (!settlement.empty()) return halvex::ResolveSettlement(settlement, settings, stdout, stderr);
    return RunServer(service, settings, signals, criticalStop, store);
}
