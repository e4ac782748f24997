#!/usr/bin/env python3
"""Random stop-and-crash check of the money paths.

Lanes send credit Sales, debit Sales, VoidSales of earlier approved sales and BatchCloses
through halvex-hostsim while a chaos loop stops (SIGTERM), reloads (SIGHUP) and kills
(SIGKILL) the server at random moments and starts it again. A settlement left in doubt is
resolved as an operator would: the simulator's journal says whether the host accepted the
trailer, and `halvex-server --settlement accepted|rejected` runs with the server stopped.
At the end the server runs until no reversal is pending, and the simulator's journal, the
lanes' answers and the terminal database are held against each other:

- every authorisation the host approved ends either stored and answered to the lane, or as
  exactly one reversal received by the host (a voided sale: stored as voided and reversed
  once); none is pending at the end, none is reversed twice;
- no item is accepted by the host in two settlements, no batch number is settled twice, every
  settlement the host accepted is closed in the database with exactly its items, and a batch
  whose outcome was unknown is never uploaded again before the operator rejected it.

Each sale carries an amount of its own (unique whole units, the cents choose the
simulator's rule), which is how the three records are joined. Exit status 1 on a violation.

    bench/chaos_run.py --build build-rel --minutes 3 --lanes 6 --stops 20 --seed 7
"""

import argparse
import collections
import json
import os
import random
import shutil
import signal
import sys
import tempfile
import threading
import time

from chaos_lanes import Lane, Ledger, weighted
from chaos_programs import Events, HostSim, Server
from chaos_verdict import ACCEPTED_TRAILER, Settlements, check, settlement_items

SIGNAL_WEIGHTS = [(signal.SIGKILL, 45), (signal.SIGTERM, 20), (signal.SIGHUP, 35)]


def resolve_doubt(server, sim, events, ledger_note):
    """With the server stopped: a settlement in doubt is settled the way the host says."""
    if not server.has_settlement_journal():
        return
    pending = server.query("SELECT Id, BatchNo, ItemCount, NetCents, UploadedAt FROM SETTLEMENT "
                           "WHERE State = 'Pending'")
    for settlement_id, batch_no, count, net, uploaded in pending:
        items = settlement_items(server, settlement_id)
        verdict = "rejected"
        evidence = "no trailer with these items in the journal"
        for session in Settlements(sim.entries()).sent():
            if set(session["details"]) == items and session["trailer"]:
                accepted = bool(ACCEPTED_TRAILER.match(session["answer"] or ""))
                verdict = "accepted" if accepted else "rejected"
                evidence = "journal trailer seq %s answer %r" % (session["trailerSeq"], session["answer"])
        done = server.command(["--settlement", verdict])
        events.add("operator: settlement %s batch %s (%d items, net %d, uploaded %s) in doubt -> --settlement %s "
                   "(%s): exit %d %s" % (settlement_id, batch_no, count, net, uploaded, verdict, evidence,
                                         done.returncode, (done.stdout + done.stderr).strip()[:200]))
        ledger_note.append({"settlement": settlement_id, "batch": batch_no, "verdict": verdict, "items": items,
                            "rc": done.returncode, "at": events.now()})

class Chaos(threading.Thread):
    def __init__(self, server, sim, events, stop, seconds, stops, rng, aim, twice):
        super().__init__(daemon=True)
        self.aim = aim  # the chance that a settlement's upload draws a stop
        self.twice = twice  # the chance of a second signal during a stop or just after a start
        self.server, self.sim, self.events = server, sim, events
        self.stop_event = stop
        self.seconds, self.stops, self.rng = seconds, stops, rng
        self.signals = []  # (time, signal name)
        self.resolutions = []
        self.failures = []

    def send(self, sig, why):
        name = signal.Signals(sig).name
        self.signals.append((self.events.now(), name, time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())))
        self.events.add("chaos: %s to pid %d%s" % (name, self.server.process.pid, why))
        self.server.signal(sig)

    def strike(self, sig, why):
        """One stop, reload or kill, and the server back up after it. Sometimes a second
        signal follows while the first one's stop sequence still runs."""
        earlier = self.server.started_count()
        sent = [sig]
        self.send(sig, why)
        if sig != signal.SIGKILL and self.rng.random() < self.twice:
            time.sleep(self.rng.uniform(0, 2.5))
            if self.server.running() and self.server.started_count() == earlier:
                sent.append(weighted(self.rng, SIGNAL_WEIGHTS))
                self.send(sent[-1], " (while the stop sequence of the %s runs)" % signal.Signals(sig).name)
        names = "+".join(signal.Signals(s).name for s in sent)
        if set(sent) == {signal.SIGHUP}:
            if self.server.wait_started(earlier, "reload"):
                return
            if self.server.running():
                self.failures.append("reload did not come back at %.3f" % self.events.now())
                self.server.signal(signal.SIGKILL)
        self.restart(names)

    def restart(self, why):
        self.server.wait_exit()
        self.events.add("server exited %s (%s)" % (self.server.exits[-1], why))
        resolve_doubt(self.server, self.sim, self.events, self.resolutions)
        if os.path.exists(os.path.join(self.server.directory, "CriticalInfo.Dat")):
            self.failures.append("CriticalInfo.Dat recorded at %.3f" % self.events.now())
            self.events.add("VIOLATION? CriticalInfo.Dat present")
        if not self.server.start():
            self.failures.append("server did not start at %.3f" % self.events.now())
        elif self.rng.random() < self.twice:
            # A kill while the start queues what the last run left behind.
            delay = self.rng.uniform(0, 0.3)
            time.sleep(delay)
            self.send(signal.SIGKILL, " (%.3f s after the start)" % delay)
            self.server.wait_exit()
            resolve_doubt(self.server, self.sim, self.events, self.resolutions)
            if not self.server.start():
                self.failures.append("server did not start at %.3f" % self.events.now())

    def in_doubt_now(self):
        m = self.server.metrics()
        return m is not None and m.get("halvex_settlement_in_doubt") == "1"

    def settlement_step(self):
        """"header" or "trailer" when the simulator journaled one since the last look."""
        with open(self.sim.journal, "rb") as f:
            f.seek(self.journal_read)
            text = f.read()
        complete = text.rfind(b"\n") + 1
        self.journal_read += complete
        if b'"payload":"B.99' in text[:complete]:
            return "trailer"
        return "header" if b'"kind":"InitiateSession"' in text[:complete] else ""

    def run(self):
        mean = self.seconds / max(1, self.stops)
        deadline = self.events.start + self.seconds
        next_stop = time.monotonic() + self.rng.uniform(0.3, 1.7) * mean
        doubt_seen = None
        self.journal_read = 0
        while not self.stop_event.is_set() and time.monotonic() < deadline:
            time.sleep(0.01)
            aimed = ""
            step = self.settlement_step()
            if step and self.rng.random() < self.aim:
                # Stops aimed where the money is most at risk: within the upload, or while
                # the trailer's answer is on its way to the server.
                delay = self.rng.uniform(0, 0.5) if step == "header" else self.rng.uniform(0, 0.005)
                time.sleep(delay)
                aimed = " (aimed: %.3f s after a settlement %s was journaled)" % (delay, step)
            if aimed or time.monotonic() >= next_stop:
                self.strike(weighted(self.rng, SIGNAL_WEIGHTS), aimed)
                next_stop = time.monotonic() + self.rng.uniform(0.3, 1.7) * mean
                doubt_seen = None
                continue
            if self.in_doubt_now():
                doubt_seen = doubt_seen or time.monotonic()
                if time.monotonic() - doubt_seen > 3:  # let a few closes meet it first
                    self.events.add("operator: settlement in doubt on /metrics, stopping the server to resolve it")
                    self.server.signal(signal.SIGTERM)
                    self.restart("operator stop")
                    doubt_seen = None
            else:
                doubt_seen = None


def wait_for_reversals(server, events, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        m = server.metrics() or {}
        kept = server.query("SELECT count(*) FROM STORE_AND_FORWARD WHERE Status IN (1, 3)")[0][0]
        if m.get("halvex_reversals_pending", "0") == "0" and kept == 0:  # older builds lack the metric
            events.add("no reversal pending")
            return True
        time.sleep(1)
    events.add("reversals still pending after %d s: %s" % (seconds, (server.metrics() or {}).get(
        "halvex_reversals_pending")))
    return False

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-rel", help="folder of halvex-server, halvex-pos, halvex-hostsim")
    parser.add_argument("--sim-build", help="folder of the halvex-hostsim to use (default: --build)")
    parser.add_argument("--minutes", type=float, default=3)
    parser.add_argument("--lanes", type=int, default=6)
    parser.add_argument("--stops", type=int, default=20)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--aim", type=float, default=0.3,
                        help="chance that a settlement header or trailer in the journal draws a stop")
    parser.add_argument("--twice", type=float, default=0.25,
                        help="chance of a second signal while a stop sequence runs, or of a kill just after a start")
    parser.add_argument("--settle-fault", default="lose-trailer",
                        help="halvex-hostsim's settlement fault shown once (none, lose-trailer, short-answer, ...): "
                             "a settlement in doubt while the server runs")
    parser.add_argument("--host-delay-ms", type=int, default=15,
                        help="the simulator's wait before every answer: a settlement upload lasts long enough to "
                             "be hit")
    parser.add_argument("--keep", action="store_true", help="keep the working directories")
    parser.add_argument("--workdir", help="put the working directories here (kept)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    rng = random.Random(args.seed)
    events = Events()
    root = args.workdir or tempfile.mkdtemp(prefix="halvex-chaos-")
    os.makedirs(root, exist_ok=True)
    sim_dir, server_dir = os.path.join(root, "sim"), os.path.join(root, "server")
    os.makedirs(sim_dir, exist_ok=True)
    os.makedirs(server_dir, exist_ok=True)
    events.add("seed %d, %s minutes, %d lanes, %d stops, in %s" % (args.seed, args.minutes, args.lanes, args.stops,
                                                                   root))
    sim = HostSim(os.path.abspath(args.sim_build or args.build), sim_dir, hold_ms=40000, slow_ms=3000,
                  delay_ms=args.host_delay_ms, settle_fault=args.settle_fault)
    server = Server(build, server_dir, sim, events)
    if not server.start():
        sys.exit("the server did not start:\n" + server.logs()[-3000:])
    ledger = Ledger()
    stop = threading.Event()
    lanes = [Lane(n + 1, build, server, ledger, events, stop, rng.randrange(1 << 30)) for n in range(args.lanes)]
    chaos = Chaos(server, sim, events, stop, args.minutes * 60, args.stops, rng, args.aim, args.twice)
    for lane in lanes:
        lane.start()
    chaos.start()
    chaos.join()
    events.add("chaos over; stopping the lanes")
    stop.set()
    for lane in lanes:
        lane.join()
    if not server.running():
        resolve_doubt(server, sim, events, chaos.resolutions)
        server.start()
    if server.metrics() and server.metrics().get("halvex_settlement_in_doubt") == "1":
        server.signal(signal.SIGTERM)
        chaos.restart("operator stop at the end")
    wait_for_reversals(server, events, 360)
    server.signal(signal.SIGTERM)
    code = server.wait_exit()
    events.add("server stopped, exit %d" % code)
    sim.stop()

    counts, notes, violations = check(ledger, sim.entries(), server, chaos.signals)
    signal_counts = collections.Counter(name for _, name, _ in chaos.signals)
    print("\n== run: seed %d, %d lanes, %.1f minutes, stops %s, operator resolutions %d, workdir %s" % (
        args.seed, args.lanes, args.minutes, dict(signal_counts), len(chaos.resolutions), root))
    for name, value in counts.items():
        print("  %-50s %d" % (name, value))
    for name, value in notes.items():
        print("  note: %-44s %d" % (name, value))
    for failure in chaos.failures:
        violations.append(("server life", failure))
    if [c for c in server.exits if c not in (0, -9)]:
        notes["server exit codes"] = 0
        print("  server exit codes: %s" % server.exits)
    by_kind = collections.Counter(kind for kind, _ in violations)
    print("== %d violations %s" % (len(violations), dict(by_kind)))
    for kind, text in violations:
        print("VIOLATION %s: %s" % (kind, text))
    with open(os.path.join(root, "events.txt"), "w") as f:
        f.write("\n".join(events.lines) + "\n")
    with open(os.path.join(root, "lanes.jsonl"), "w") as f:
        for r in ledger.requests:
            f.write(json.dumps(r) + "\n")
    if not violations and not args.keep and not args.workdir:
        shutil.rmtree(root, ignore_errors=True)
    sys.exit(1 if violations else 0)


if __name__ == "__main__":
    main()
