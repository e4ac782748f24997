// halvex-server: the payment transaction server, and the operator's commands on its
// stored configuration.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ExitCodes.h"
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
#include "base/TextFormat.h"
#include "base/config/ParameterStore.h"
#include "base/config/Settings.h"
#include "base/log/LogWriter.h"
#include "core/ClientRefGenerator.h"
#include "core/LaneList.h"
#include "core/ServerContext.h"
#include "host/datawire/HostList.h"
#include "host/tls/SecurityProvider.h"
#include "platform/ControlSignals.h"
#include "platform/FullPath.h"
#include "platform/SystemError.h"
#include "security/CryptoService.h"

namespace {

using namespace halvex;

// Signals are read by CControlSignals' thread through a signal descriptor; every thread
// inherits this mask, so no worker is ever interrupted by them. SIGWINCH is blocked with
// them for the terminal monitor's own waiter (it is not one of the control signals).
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
constexpr const char* kDiscoveryFailed =
    "service discovery failed; the start is given up. Check merchant parameters 5 and 6 and the network "
    "(the daily log has each attempt).";
constexpr char kPortUnavailable[] =
    "client_port %d cannot be listened on (the daily log has the reason); free it or choose another in halvex.conf.";

// Files of the working directory and exit statuses, for --help.
constexpr const char* kHelpFooter = R"(Working directory (the current one, or -C DIR):
  reads   halvex.conf (optional), MerchantParams.txt, LanesInfo.dat, CriticalInfo.Dat
  writes  MerchantParams.txt (--set-param), LanesInfo.dat (--set-lane), CriticalInfo.Dat,
          MOVAREL_KEYS/ (exchange key pair, installation number), MOVAREL_DB/ (terminal
          database), MOVAREL_LOGS/ (daily log QPXmmddyyyy.log)
  Run every command as the account that runs the service: files are kept owner-only.

Exit status:
  0   done; the server stopped on SIGINT or SIGTERM
  2   bad command line, a command refused, or --check found a fault
  66  a file the server must read is unusable (key container, trusted_ca_file,
      installation number)
  68  service mode: service discovery failed, the start was given up
  69  service mode: the client port cannot be listened on (in use or not allowed)
  70  the TLS library could not start
  73  the working directory cannot be used or written
  75  another instance of the same instance_name runs
  77  a command that writes a file was run by another user than the file's owner
  78  halvex.conf cannot be read or holds a bad line
Signals: SIGINT, SIGTERM stop the server (also during the start); SIGHUP restarts the
interfaces and re-reads the merchant parameters.)";

// One line on standard error for the operator or the service manager's journal.
void SayWhy(const std::string& text) { std::fprintf(stderr, "halvex-server: %s\n", text.c_str()); }

// A start that ends before the server's own reporting is set up: standard error, the
// service manager's status line and the daily log (when it can be written).
void StartRefused(const std::string& text) {
    SayWhy(text);
    CServiceNotifier().Status(text);
    CLogWriter::Instance().Log("%s", text.c_str());
    CLogWriter::Instance().Flush();
}

// Runs the server until SIGINT or SIGTERM; SIGHUP restarts the interfaces, which also
// re-reads the stored merchant parameters. Under a service manager's watchdog the loop
// wakes at least every half interval and sends the keep-alive only when the queue and the
// workers still move. A stop asked for during the start ends it at its next step.
int RunServer(bool serviceMode, const CSettings& settings, const sigset_t& signalSet, CCriticalStop& criticalStop,
              CParameterStore& parameters) {
    CControlSignals signals(signalSet);
    SetNoticeCancel(&signals.StopRequested());
    const CServiceNotifier notifier;
    SetStatusReporter([&notifier](const std::string& text) { notifier.Status(text); });

    // The process's services: built here once, handed down by reference through the context.
    CCryptoService crypto(settings);
    CSecurityProvider tls;
    CServerApp app(serviceMode, settings, crypto, tls, parameters);
    if (!app.InitInstance()) {
        // Interactive, the notice has been shown already; a service shows none.
        if (serviceMode) SayWhy(app.FailureText());
        CLogWriter::Instance().Flush();
        SetStatusReporter(nullptr);
        SetNoticeCancel(nullptr);
        return app.FailureExitCode();
    }

    CHostList hosts;
    CLaneList lanes;
    CClientRefGenerator clientRefs;
    CServerContext context({settings, crypto, tls, hosts, lanes, clientRefs, criticalStop}, SystemClock());
    context.parameters.Take(parameters.Snapshot());  // as InitInstance read them, for the monitor
    // The TLS channels count their handshakes and exchange times there while the context lives.
    tls.SetMetrics(&context.metrics);
    CQPXView view(context, parameters, signals.StopRequested());
    signals.OnStop([&view] { view.AbandonStart(); });
    CMonitor monitor(context, view);
    SetStatusReporter([&notifier, &monitor](const std::string& text) {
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
    int exitCode = exitcode::kDone;
    // A service that cannot reach its hosts or take its port cannot serve: it ends, so the
    // service manager sees why and may start it again. Refusals wait for a fix and SIGHUP.
    if (serviceMode && view.LastStartFailure() == CQPXView::StartFailure::kHostUnreachable)
        exitCode = exitcode::kNoHost;
    if (serviceMode && view.LastStartFailure() == CQPXView::StartFailure::kPortBusy) exitCode = exitcode::kUnavailable;
    if (exitCode != exitcode::kDone) {
        StartRefused(exitCode == exitcode::kNoHost ? std::string(kDiscoveryFailed)
                                                   : FormatText(kPortUnavailable, settings.clientPort));
        notifier.Stopping();
        view.StopInterfaces();
    }
    while (exitCode == exitcode::kDone) {
        const int signal = signals.Next(notifier.KeepAlivePeriod());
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
    signals.OnStop(nullptr);
    monitor.Stop();
    SetStatusReporter(nullptr);
    SetNoticeCancel(nullptr);
    tls.SetMetrics(nullptr);
    app.ExitInstance();
    return exitCode;
}

// The commands that run instead of the server; at most one per call.
struct Commands {
    bool check = false, showParams = false, showLanes = false;
    std::vector<std::string> setParams;
    std::string laneDescription, settlement;

    int Count() const {
        return int(check) + int(showParams) + int(showLanes) + int(!setParams.empty()) + int(!laneDescription.empty()) +
               int(!settlement.empty());
    }
};

}  // namespace

// An exception that reaches main is a fault: it ends the process with its core for the
// post-mortem rather than being dressed up as an orderly exit.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    // Card data, keys and the logs are for the server's account alone: every file and
    // folder the process makes is closed to others, whatever umask it was started with.
    ::umask(077);
    // Built first, so that its three-minute window counts from the process start.
    CCriticalStop criticalStop;
    const sigset_t signals = BlockControlSignals();

    CLI::App cli{std::string(kProductName) + " payment transaction server"};
    bool service = false, version = false;
    Commands commands;
    std::string directory;
    cli.add_option("-C,--directory", directory,
                   "Change into DIR first: the working directory whose files are read and written (below)")
        ->option_text("DIR");
    cli.add_flag("--service", service, "Run as a service (same as /started_as_service)");
    cli.add_flag("--show-params", commands.showParams, "Print the stored merchant parameters and exit");
    cli.add_option(
           "--set-param", commands.setParams,
           "Store merchant parameters N=VALUE (validated as a whole set); send SIGHUP to a running server after")
        ->expected(1, -1);
    cli.add_flag("--show-lanes", commands.showLanes, "Print the lane ids of parameter 22 with their descriptions");
    cli.add_option("--set-lane", commands.laneDescription, "Describe a lane: LANEID=DESCRIPTION");
    cli.add_flag("--check", commands.check,
                 "Run every start check that needs no host, one line each (ok or the reason); exit 0 or 2");
    cli.add_option("--settlement", commands.settlement,
                   "Resolve the settlement in doubt as the processor confirmed it: accepted closes exactly the "
                   "uploaded items, rejected leaves them open for the next close. Only while the server is stopped")
        ->check(CLI::IsMember({"accepted", "rejected"}));
    cli.add_flag("--version", version, "Print the program version and exit");
    cli.footer(kHelpFooter);
    cli.allow_extras();
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        cli.exit(e);
        return exitcode::kRefused;
    }

    for (const std::string& extra : cli.remaining()) {
        if (extra == "/started_as_service") {
            service = true;
        } else {
            std::fprintf(stderr, "Unknown argument: %s\n", extra.c_str());
            return exitcode::kRefused;
        }
    }
    if (commands.Count() > 1) {
        std::fprintf(stderr,
                     "Give one of --check, --show-params, --set-param, --show-lanes, --set-lane, "
                     "--settlement at a time.\n");
        return exitcode::kRefused;
    }
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) {
        StartRefused("cannot change into the working directory " + directory + ": " + SystemErrorText(errno));
        return exitcode::kCannotCreate;
    }

    if (version) {
        std::printf("%s (%s)\n", kProductName, kFileVersion);
        return 0;
    }
    if (commands.check) return CheckInstallation(stdout);
    CParameterStore store;
    if (commands.showParams) return ShowParameters(store, stdout, stderr);
    if (!commands.setParams.empty()) return SetParameters(store, commands.setParams, stdout, stderr);
    if (commands.showLanes) return ShowLanes(store, stdout, stderr);
    if (!commands.laneDescription.empty()) return SetLaneDescription(store, commands.laneDescription, stdout, stderr);

    CSettings settings;
    std::string error;
    if (!CSettings::LoadFile(FullPath(CSettings::kFileName), settings, error)) {
        StartRefused(error);
        return exitcode::kConfig;
    }
    if (!commands.settlement.empty()) return ResolveSettlement(commands.settlement, settings, stdout, stderr);
    return RunServer(service, settings, signals, criticalStop, store);
}
