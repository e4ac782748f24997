// halvex-hostsim: a simulated Datawire service, authorisation host and settlement host on
// loopback, for operators, the demo and the tests. See --help and the README.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "HostSimulator.h"
#include "ModemServer.h"
#include "RequestJournal.h"
#include "SimOptions.h"
#include "SimServer.h"
#include "TestAuthority.h"
#include "platform/Clock.h"

namespace {

// Exit code 0 is returned only after a stop signal has been taken by sigwait.
constexpr int kExitOk = 0;
// Exit code 1 covers every start-up step that can fail: creating the CA, writing its file, opening
// the journal, starting the server and starting the modem.
constexpr int kExitStartFailed = 1;
// Exit code 2 is returned for a per-host switch that ApplyHostSwitch refuses. Malformed
// command-line options end earlier, inside CLI11_PARSE, with CLI11's own code.
constexpr int kExitUsage = 2;

// The footer of --help. It is text only: nothing in this file reads it, so it must be kept in step
// with the models that actually apply these rules.
constexpr const char* kRulesHelp = R"(
Amount rules (the cents of the amount in field 3 of a Transaction):
  .00 and any cents not listed  approved ("AP" + 6-digit approval code)
  .01 declined "DECLINED"   .02 declined "EXPIRED CARD"   .03 declined "INVALID PIN"
  .20 approved, address result N and card verification result N (else Y and M)
  .50 partial approval at half the amount (declined "INSUFFICIENT FUNDS" without the
      record's partial-approval group)   .51 partial approval of 0.00
  .80 the TLS session closed in order (close_notify) instead of the answer   .81 HTTP 504
  .82 garbage (no HTTP reply) instead of the answer, then the session is closed
  .83 .84 .85 .86 .87 .88 ReturnCode 008, 011, 203, 204, 205, 206 (status OK)
  .60 to .65 approved, but the answer must not count: .60 an escape without hex digits
      ("|zz") in the approval code, .61 a control byte in it, .62 a 66-character code;
      the answer names another .63 ClientRef, .64 DID, .65 Auth (merchant | terminal)
      (on the dial route only .61 and .62 change the reply)
  The host approves the records of .80 to .99, whatever of the answer reaches the server.
  .90 no reply (the connection stays silent for --hold-ms)
  .91 StatusCode "Timeout" for the first Transaction on a connection, then answered
  .92 StatusCode "Timeout" always   .93 ReturnCode --error-return-code (006)
  .94 HTTP --error-http-status (500)   .95 answered with "Connection: close", then closed
  .96 empty Payload   .97 answered without Content-Length, ended by closing the session
  .98 answered after --slow-ms   .99 connection closed without a reply
  Balance inquiries (type 51): approved with an "A068" balance of the card number's last
  four digits as whole units (ending 0000: only zero amounts). Debit sales carry an "A068"
  balance of 5000.00 minus the amount. A ZeroAuth with address data gets "0" FS "Y".
  Reversals (types 31, 71, 73) are always approved. Token requests get a token (never the
  card number). Unreadable records are declined "INVALID RECORD".
Settlement sessions: the header must be "E." merchant terminal FS "@@@@" FS "98"; details
  come one or two per message with record numbers 1, 2, 3 ...; the trailer's count and
  total must equal the details' (items "16" and "31" count negative, the absolute net is
  compared). Accepted records: "0" FS "OK"; the trailer: "0" FS "OK" + 6-digit control
  number; refused: "1" FS reason (INVALID HEADER, INVALID DETAIL, RECORD NUMBER OUT OF
  SEQUENCE, COUNT MISMATCH, TOTAL MISMATCH, ...). --settle-fault shows one misbehaviour once,
  in the first session it fits (its journal line has rule "settle-" + its name): a refused
  detail, a trailer taken but its connection closed unanswered, a trailer answered "0", with
  bytes in front, without a control number, or naming another session context. Unknown
  session contexts get StatusCode
  "WrongSessionContext"; a ServiceID other than 116 "UnknownServiceID"; an unreadable
  document "XMLError"; any other path HTTP 404.
Journal: one JSON object per line and request: seq, time, host, connection, httpHost, kind,
  did, app, auth, clientRef, serviceId, sessionContext, payload (decoded; card numbers
  masked to the last four, tracks, expiry dates, PIN blocks and CVVs as X), rule, fault,
  httpStatus, statusCode, returnCode, answer (runs of 12+ digits masked).
Modem (--modem-port P): an RFC 2217 serial server on 127.0.0.1:P with a Hayes modem: OK to
  the initialisation, CONNECT to "ATD...", DTR drop or "+++" and "ATH0" end a call. On a call
  the dial host sends ENQ, reads STX record ETX LRC, answers a good record with ACK and a
  framed reply of the same models (a bad LRC gets NAK and ENQ), and takes ACK/NAK of its
  reply. Its journal lines carry route "dial" and the LRC received.
Per-host switches take HOST=VALUE (flags: HOST); HOST is a --listen address or "all".
The simulator prints "halvex-hostsim ready" once it listens, and stops on SIGINT/SIGTERM.
)";

}  // namespace

int main(int argc, char** argv) {
    using namespace halvex::hostsim;
    // Filled first by CLI11 and then by the host switches. It is passed by reference to the
    // simulator, the server and the modem's fault set, so it must be complete before any of them
    // is built.
    SimOptions options;
    CLI::App cli{"halvex-hostsim: a simulated Datawire service and authorisation host on loopback"};
    cli.footer(kRulesHelp);
    cli.add_option("--listen", options.listen, "Loopback addresses to listen on, comma separated")
        ->delimiter(',')
        ->capture_default_str();
    cli.add_option("--port", options.port, "The port of every listening address")->capture_default_str();
    cli.add_option("--ca-file", options.caFile, "Where to write the test CA certificate (PEM) for trusted_ca_file")
        ->capture_default_str();
    cli.add_option("--journal", options.journal, "The JSON-lines record of every request (appended)")
        ->capture_default_str();
    cli.add_option("--discover", options.discovery, "Host names answered by discovery, in order (default: --listen)")
        ->delimiter(',');
    cli.add_option("--slow-ms", options.slowMs, "The wait of the .98 amount rule")->capture_default_str();
    cli.add_option("--hold-ms", options.holdMs, "How long an unanswered request keeps its connection")
        ->capture_default_str();
    cli.add_option("--idle-ms", options.idleMs, "Read time-out of every connection")->capture_default_str();
    cli.add_option("--error-http-status", options.errorHttpStatus, "HTTP status of the .94 amount rule")
        ->check(CLI::Range(100, 599))
        ->capture_default_str();
    cli.add_option("--error-return-code", options.errorReturnCode, "ReturnCode of the .93 amount rule")
        ->check(CLI::Range(1, 999))
        ->capture_default_str();
    // Kept as text so that --help can show "none". The check lambda only validates the name, and
    // the real conversion happens at the ParseSettleFault call after parsing.
    std::string settleFault = "none";
    cli.add_option("--settle-fault", settleFault,
                   "Once, for the first settlement that fits: refuse-detail, lose-trailer, short-answer, "
                   "garbled-answer, no-control-number, other-session")
        ->check([](const std::string& name) {
            // A throwaway target: this lambda only decides whether the name is known. Returning an
            // empty string tells CLI11 the value is accepted.
            SettleFault fault;
            return ParseSettleFault(name, fault) ? std::string() : "unknown settlement fault " + name;
        })
        ->capture_default_str();
    // Port 0 is allowed and means no modem server is started (see the test before modem.Start).
    cli.add_option("--modem-port", options.modemPort, "Port of the simulated modem on 127.0.0.1 (0: none)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    // Collected as names during parsing and applied to options.modemFaults only after CLI11_PARSE
    // has succeeded.
    std::vector<std::string> modemFaults;
    cli.add_option("--modem-fault", modemFaults, "Modem and dial host faults: " + ModemFaults::Names())
        ->delimiter(',')
        ->check([](const std::string& name) {
            // A separate probe is used so that validating a name leaves options.modemFaults
            // untouched.
            ModemFaults probe;
            return probe.Apply(name) ? std::string() : "unknown modem fault " + name;
        });
    // One entry per switch name. Binding CLI11 to hostSwitches[name] is sound because std::map
    // references stay valid while later names are inserted.
    std::map<std::string, std::vector<std::string>> hostSwitches;
    for (const auto& [name, help] : SimOptions::HostSwitches()) {
        // take_all keeps every occurrence of the switch rather than only the last, so "--x a=1 --x
        // b=2" yields both specs.
        cli.add_option("--" + name, hostSwitches[name], help)->take_all();
    }
    CLI11_PARSE(cli, argc, argv);

    // Its result is ignored because the check lambda has already rejected unknown names.
    ParseSettleFault(settleFault, options.settleFault);
    for (const std::string& name : modemFaults) options.modemFaults.Apply(name);
    std::string error;
    // Applied only after all parsing is done. Names come in std::map order and each name's specs
    // in command-line order; the first refused spec ends the program with usage status and
    // ApplyHostSwitch's error text.
    for (const auto& [name, specs] : hostSwitches) {
        for (const std::string& spec : specs) {
            if (!options.ApplyHostSwitch(name, spec, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return kExitUsage;
            }
        }
    }

    // Signals are taken by sigwait below; every thread started from here inherits the mask.
    sigset_t stopSignals;
    // The mask has to be set before any server or modem thread exists. Otherwise a thread without
    // the mask could receive SIGINT and take its default action, ending the process without the
    // Stop calls.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Ignoring SIGPIPE means a write to a peer that has already closed returns an error to the
    // caller instead of killing the simulator.
    signal(SIGPIPE, SIG_IGN);

    CTestAuthority authority;
    CRequestJournal journal;
    // The short-circuit keeps the order: the CA file is written only after Create succeeded, and
    // the journal is opened only after that. One error string reports whichever step failed.
    if (!authority.Create(error) || !authority.WriteCaFile(options.caFile, error) ||
        !journal.Open(options.journal, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitStartFailed;
    }
    CHostSimulator simulator(options, journal, halvex::SystemClock());
    // The server gets the authority so it can build the TLS contexts of its listening addresses
    // from the same CA whose certificate was just written.
    CSimServer server(options, authority, simulator);
    if (!server.Start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitStartFailed;
    }
    // The dial route has its own authorisation and settlement models, separate from those inside
    // CHostSimulator, driven by the same system clock.
    CAuthorizationModel dialAuthorization(halvex::SystemClock());
    CSettlementModel dialSettlement;
    // The dial settlement model receives the same --settle-fault choice as the rest of the
    // simulator.
    dialSettlement.SetFault(options.settleFault);
    CModemServer modem(options.modemFaults, dialAuthorization, dialSettlement, journal);
    if (options.modemPort != 0) {
        if (!modem.Start(options.modemPort, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kExitStartFailed;
        }
        // Prints modem.Port(), the port the modem server reports, rather than the option value.
        std::printf("127.0.0.1:%d modem\n", modem.Port());
    }
    for (const std::string& address : options.listen) {
        // An address whose per-host switches set refuse is reported as "refused" instead of
        // "listening".
        std::printf("%s:%d %s\n", address.c_str(), options.port, options.For(address).refuse ? "refused" : "listening");
    }
    // The ready line comes last so that anything waiting for it sees it only after every listener
    // and the modem are up. The fflush is needed because stdout is usually fully buffered when
    // piped.
    std::printf("CA certificate: %s\nJournal: %s\nhalvex-hostsim ready\n", options.caFile.c_str(),
                options.journal.c_str());
    std::fflush(stdout);

    int signalNumber = 0;
    // Blocks the main thread until SIGINT or SIGTERM, which the mask reserves for this call. The
    // signal number itself is not used.
    sigwait(&stopSignals, &signalNumber);
    // The modem stops before the server. Both stop explicitly before return, while the journal and
    // the authority they use are still alive; those objects are declared earlier, so they are
    // destroyed later.
    modem.Stop();
    server.Stop();
    std::printf("halvex-hostsim stopped\n");
    return kExitOk;
}
