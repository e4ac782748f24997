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
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

FS = "\x1c"
MERCHANT = "123456789012345"
STARTED = "Interfaces initialized successfully."
ACCEPTED_TRAILER = re.compile(r"^0\x1cOK\d+")

# Cents of a sale and their weight; the simulator's amount rules decide the outcome.
SALE_CENTS = [("00", 50), ("20", 3), ("01", 4), ("02", 1), ("98", 12)] + \
    [(c, 2) for c in ("80", "81", "82", "83", "84", "85", "86", "87", "88", "96", "99")]
DECLINE_RULES = {"DECLINED", "EXPIRED CARD", "INVALID PIN", "invalid-record", "partial-not-offered"}
SIGNAL_WEIGHTS = [(signal.SIGKILL, 45), (signal.SIGTERM, 20), (signal.SIGHUP, 35)]


def weighted(rng, pairs):
    return rng.choices([p[0] for p in pairs], weights=[p[1] for p in pairs])[0]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def element(text, name):
    """The text of the last element of that name in halvex-pos output ("" when none)."""
    found = re.findall("<%s>([^<]*)</%s>" % (name, name), text)
    return found[-1] if found else ""


def final_answer(text):
    """The last answer halvex-pos printed unless it is only the interim "Queued" one."""
    answers = re.findall(r"answer:\n(.*?</RStream>)", text, re.S)
    if not answers or element(answers[-1], "TextResponse").startswith("Queued:"):
        return ""
    return answers[-1]


def cents_of(text):
    """Cents of a decimal amount text ("12.34" -> 1234)."""
    negative = text.startswith("-")
    whole, _, frac = text.lstrip("-").partition(".")
    value = int(whole or "0") * 100 + int((frac + "00")[:2])
    return -value if negative else value


class Events:
    """Everything the run did, with its time since the start, for the evidence."""

    def __init__(self):
        self.start = time.monotonic()
        self.lock = threading.Lock()
        self.lines = []

    def now(self):
        return time.monotonic() - self.start

    def add(self, text):
        with self.lock:
            line = "%8.3f %s %s" % (self.now(), time.strftime("%H:%M:%S", time.gmtime()), text)
            self.lines.append(line)
        print(line, flush=True)


class HostSim:
    def __init__(self, build, directory, hold_ms, slow_ms, delay_ms, settle_fault):
        self.directory = directory
        self.port = free_port()
        self.journal = os.path.join(directory, "journal.jsonl")
        self.output = open(os.path.join(directory, "hostsim.out"), "w")
        self.process = subprocess.Popen(
            [os.path.join(build, "halvex-hostsim"), "--listen", "127.0.0.1,127.0.0.2,127.0.0.3", "--port",
             str(self.port), "--ca-file", "ca.pem", "--journal", "journal.jsonl", "--discover",
             "127.0.0.2,127.0.0.3", "--hold-ms", str(hold_ms), "--slow-ms", str(slow_ms), "--delay-ms",
             "all=%d" % delay_ms] + (["--settle-fault", settle_fault] if settle_fault != "none" else []),
            cwd=directory, stdout=self.output, stderr=subprocess.STDOUT)
        for _ in range(500):
            with open(os.path.join(directory, "hostsim.out")) as f:
                if "halvex-hostsim ready" in f.read():
                    return
            time.sleep(0.02)
        raise RuntimeError("halvex-hostsim did not start")

    def entries(self):
        result = []
        with open(self.journal, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.strip()
                if line:
                    result.append(json.loads(line))
        return result

    def stop(self):
        self.process.terminate()
        self.process.wait(30)


class Server:
    def __init__(self, build, directory, sim, events):
        self.program = os.path.join(build, "halvex-server")
        self.directory = directory
        self.events = events
        self.client_port = free_port()
        self.status_port = free_port()
        self.process = None
        self.exits = []
        with open(os.path.join(directory, "halvex.conf"), "w") as f:
            f.write("client_port = %d\nrsa_key_bits = 1024\ninstance_name = HalvexChaos%d\n"
                    "datawire_port = %d\ntrusted_ca_file = %s\nstatus_port = %d\n"
                    % (self.client_port, self.client_port, sim.port, os.path.join(sim.directory, "ca.pem"),
                       self.status_port))
        os.chmod(os.path.join(directory, "halvex.conf"), 0o600)
        self.command(["--set-param", "1=" + MERCHANT, "2=00000001", "3=TESTDID", "20=99", "10=N",
                      "5=127.0.0.1", "6=127.0.0.1", "11=Y", "18=3"], check=True)

    def command(self, arguments, check=False):
        done = subprocess.run([self.program] + arguments, cwd=self.directory, capture_output=True, text=True,
                              timeout=120)
        if check and done.returncode != 0:
            raise RuntimeError("halvex-server %s: %s%s" % (arguments, done.stdout, done.stderr))
        return done

    def logs(self):
        folder = os.path.join(self.directory, "MOVAREL_LOGS")
        if not os.path.isdir(folder):
            return ""
        text = []
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                text.append(f.read())
        return "".join(text)

    def started_count(self):
        return self.logs().count(STARTED)

    def running(self):
        return self.process is not None and self.process.poll() is None

    def start(self):
        earlier = self.started_count()
        self.process = subprocess.Popen([self.program, "--service"], cwd=self.directory,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self.wait_started(earlier, "start pid %d" % self.process.pid)

    def wait_started(self, earlier, what, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.started_count() > earlier:
                self.events.add("server up (%s)" % what)
                return True
            if not self.running():
                break
            time.sleep(0.05)
        self.events.add("VIOLATION? server did not come up (%s), running=%s" % (what, self.running()))
        return False

    def signal(self, sig):
        self.process.send_signal(sig)

    def wait_exit(self, seconds=90):
        try:
            code = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.events.add("server still running %d s after the signal: killed" % seconds)
            self.process.kill()
            code = self.process.wait()
        self.exits.append(code)
        return code

    def metrics(self):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % self.status_port, timeout=2) as r:
                text = r.read().decode()
        except Exception:
            return None
        values = {}
        for line in text.splitlines():
            if line and not line.startswith("#"):
                name, _, value = line.rpartition(" ")
                values[name] = value
        return values

    def database_path(self):
        folder = os.path.join(self.directory, "MOVAREL_DB")
        names = [n for n in os.listdir(folder) if n.endswith(".db")]
        return os.path.join(folder, names[0])

    def has_settlement_journal(self):
        """Whether the database keeps the settlement journal (a build from before it has none)."""
        return bool(self.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'SETTLEMENT'"))

    def query(self, sql, parameters=()):
        uri = "file:%s?mode=ro" % urllib.request.pathname2url(self.database_path())
        connection = sqlite3.connect(uri, uri=True, timeout=30)
        try:
            return connection.execute(sql, parameters).fetchall()
        finally:
            connection.close()


class Ledger:
    """The lanes' requests and answers."""

    def __init__(self):
        self.lock = threading.Lock()
        self.next_units = 100
        self.requests = []

    def new_units(self):
        with self.lock:
            self.next_units += 1
            return self.next_units

    def add(self, record):
        with self.lock:
            self.requests.append(record)


class Lane(threading.Thread):
    def __init__(self, number, build, server, ledger, events, stop, seed):
        super().__init__(daemon=True)
        self.number = number
        self.pos = os.path.join(build, "halvex-pos")
        self.server = server
        self.ledger = ledger
        self.events = events
        self.stop_event = stop
        self.rng = random.Random(seed)
        self.approved_credit = []

    def send(self, fields):
        started = self.events.now()
        try:
            done = subprocess.run([self.pos, "--port", str(self.server.client_port), "--wait", "60"] + fields,
                                  cwd=self.server.directory, capture_output=True, text=True, timeout=120)
            rc, out = done.returncode, done.stdout + done.stderr
        except subprocess.TimeoutExpired:
            rc, out = -1, "halvex-pos timed out"
        return started, self.events.now(), rc, out

    def run(self):
        lane_id = "LANE%d" % self.number
        while not self.stop_event.is_set():
            choice = self.rng.random()
            if choice < 0.015:
                kind, fields, units, cents = "close", ["TStream=Admin", "TranType=Administrative",
                                                       "TranCode=BatchClose", "ClientID=" + lane_id], None, None
            elif choice < 0.12 and self.approved_credit:
                original = self.approved_credit.pop(self.rng.randrange(len(self.approved_credit)))
                kind, units, cents = "void", original["units"], original["cents"]
                fields = self.credit("VoidSale", units, cents, lane_id) + ["AuthCode=" + original["authCode"]]
            else:
                units, cents = self.ledger.new_units(), weighted(self.rng, SALE_CENTS)
                if self.rng.random() < 0.25:
                    kind, fields = "debit", self.debit(units, cents, lane_id)
                else:
                    kind, fields = "credit", self.credit("Sale", units, cents, lane_id)
            if kind == "close":
                fields.insert(2, "MerchantID=" + MERCHANT)
            started, ended, rc, out = self.send(fields)
            answer = final_answer(out)
            record = {"lane": self.number, "kind": kind, "units": units, "cents": cents, "start": started,
                      "end": ended, "rc": rc, "out": out, "status": element(answer, "CmdStatus"),
                      "code": element(answer, "QPXXReturnCode"), "text": element(answer, "TextResponse"),
                      "authCode": element(answer, "AuthCode")}
            self.ledger.add(record)
            if kind == "credit" and record["status"] == "Approved" and record["authCode"]:
                self.approved_credit.append(record)
            if rc == 3 or record["code"] in ("004015", "004027"):  # server down, stopping or closing
                time.sleep(0.2)

    @staticmethod
    def amount(units, cents):
        return "%d.%s" % (units, cents)

    def credit(self, tran_code, units, cents, lane_id):
        return ["TStream=Transaction", "TranType=Credit", "TranCode=" + tran_code, "MerchantID=" + MERCHANT,
                "ClientID=" + lane_id, "InvoiceNo=%d" % units, "RefNo=%d" % units, "AcctNo=4111111111111111",
                "ExpDate=1230", "Purchase=" + self.amount(units, cents)]

    def debit(self, units, cents, lane_id):
        return ["TStream=Transaction", "TranType=Debit", "TranCode=Sale", "MerchantID=" + MERCHANT,
                "ClientID=" + lane_id, "InvoiceNo=%d" % units, "RefNo=%d" % units,
                "Track2=4111111111111111=3012101", "Purchase=" + self.amount(units, cents),
                "PINBlock=0123456789ABCDEF", "DervdKey=FFFF9876543210E00001"]


class Settlements:
    """The settlement sessions in the simulator's journal."""

    def __init__(self, entries):
        sessions, current = [], {}  # a session is its connection's entries from its header on
        for e in entries:
            if e.get("kind") not in ("InitiateSession", "SessionTransaction"):
                continue
            connection = e.get("connection")
            if e["kind"] == "InitiateSession" or connection not in current:
                current[connection] = {"seq": e["seq"], "time": e.get("time"), "details": [], "trailer": None,
                                       "answer": None, "lines": []}
                sessions.append(current[connection])
            session = current[connection]
            session["lines"].append(e)
            payload = e.get("payload", "")
            if payload.startswith("B.99" + FS):
                session["trailer"] = payload
                session["answer"] = e.get("answer", "")
                session["trailerSeq"] = e["seq"]
                session["trailerTime"] = e.get("time")
            elif payload.startswith("B.95"):
                session["details"].extend(detail_amounts(payload))
        self.sessions = sessions

    def sent(self):
        return [s for s in self.sessions if s["trailer"] is not None]

    def accepted(self):
        return [s for s in self.sent() if ACCEPTED_TRAILER.match(s["answer"] or "")]


# A detail record: its bitmap, its transaction code, then field 3, the amount in cents.
DETAIL_RECORD = re.compile("\x1c([\x40-\x7f]{4}|[\x40-\x7f]{8})\x1c(\\d{2})\x1c(\\d+)\x1c")


def detail_amounts(payload):
    """Amounts in cents of the detail records of one detail message."""
    return [int(m.group(3)) for m in DETAIL_RECORD.finditer(payload)]


def settlement_items(server, settlement_id):
    """Amounts of the items a settlement journal entry uploads (a voided item is closed with
    it but never uploaded)."""
    return {round(abs(r[0] or 0) * 100) for r in server.query(
        "SELECT PurchaseAmount FROM BATCH WHERE Status <> 'V' AND Id IN (SELECT BatchId FROM SETTLEMENT_ITEM "
        "WHERE SettlementId = ?)", (settlement_id,))}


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


def signals_during(signals, start, end):
    return [name for at, name, _ in signals if start - 0.5 <= at <= end + 0.5]


def check(ledger, sim_entries, server, chaos, events):
    violations = []
    notes = collections.Counter()

    def violate(kind, text):
        violations.append((kind, text))

    # The host's view of each sale, by its amount.
    sale_records = collections.defaultdict(list)
    reversal_records = collections.defaultdict(list)
    for e in sim_entries:
        if e.get("kind") != "Transaction":
            continue
        # An authorisation record: header, bitmap, record type, amount in cents.
        fields = e.get("payload", "").split(FS)
        if len(fields) < 4 or not fields[3].isdigit():
            continue
        cents = int(fields[3])
        if e.get("rule") == "reversal":
            reversal_records[cents].append(e)
        else:
            sale_records[cents].append(e)

    rows = collections.defaultdict(list)
    for row in server.query("SELECT Id, PurchaseAmount, Status, IsOpen, TranCode, CardType, BatchNo FROM BATCH"):
        rows[round(abs(row[1] or 0) * 100)].append(row)
    kept = server.query("SELECT Id, Status, DateCreated FROM STORE_AND_FORWARD")
    for row in kept:
        violate("pending at the end", "STORE_AND_FORWARD row %s" % (row,))

    sales = [r for r in ledger.requests if r["kind"] in ("credit", "debit")]
    voids = {(r["units"], r["cents"]): r for r in ledger.requests if r["kind"] == "void"}
    counts = collections.Counter()
    for sale in sales:
        cents = sale["units"] * 100 + int(sale["cents"])
        host = sale_records.get(cents, [])
        approved = [e for e in host if e.get("rule") not in DECLINE_RULES]
        reversals = reversal_records.get(cents, [])
        stored = rows.get(cents, [])
        void = voids.get((sale["units"], sale["cents"]))
        voided = void is not None and void["status"] == "Approved"
        answered = sale["status"] == "Approved"
        counts["sales"] += 1
        counts["host approvals"] += len(approved)
        counts["reversals received"] += len(reversals)
        sigs = signals_during(chaos.signals, sale["start"], sale["end"])
        evidence = ("%s sale %d.%s lane %d [%.3f..%.3f] lane rc %d status %r code %r text %r; signals %s; host "
                    "records %s; reversals %s; stored %s" % (
                        sale["kind"], sale["units"], sale["cents"], sale["lane"], sale["start"], sale["end"],
                        sale["rc"], sale["status"], sale["code"], sale["text"], sigs,
                        [(e["seq"], e["time"], e["rule"]) for e in host],
                        [(e["seq"], e["time"]) for e in reversals], stored))
        if len(host) > 1:
            notes["sale record sent more than once"] += 1
        if len(reversals) > max(1, len(approved)):
            # A kill between the host's answer to a reversal and the commit that records it
            # leaves the reversal pending: the restart sends it again. Told apart, since no
            # server can close that window; the host sees a second reversal of one original.
            seconds = {e["time"] for e in reversals}
            kills = [(round(at, 3), name, utc) for at, name, utc in chaos.signals if utc in seconds]
            across = any(name == "SIGKILL" for _, name, _ in kills)
            violate("reversed twice" + (" across a SIGKILL in the reversal's second" if across else ""),
                    evidence + "; signals in the reversals' seconds %s" % kills)
        if not approved:
            if stored:
                violate("stored without a host approval", evidence)
            if reversals:
                notes["reversal of a sale the host did not approve (intent that never left)"] += 1
            continue
        if stored:
            counts["approved and stored"] += 1
            if voided:
                if not reversals:
                    violate("voided sale never reversed", evidence)
                if not any(r[2] == "V" for r in stored):
                    violate("voided sale not stored as voided", evidence)
            elif reversals:
                violate("stored and also reversed", evidence)
            if not answered:
                if sale["status"]:
                    violate("stored but the lane was told it failed", evidence)
                elif "SIGKILL" in sigs:
                    notes["stored, lane cut off by a SIGKILL before its answer"] += 1
                else:
                    violate("stored but the lane got no answer", evidence)
        else:
            if answered:
                violate("answered approved but not stored", evidence)
            if len(reversals) < len(approved):
                violate("host approval neither stored nor reversed", evidence)
            else:
                counts["approved and reversed"] += 1

    # Settlements.
    settle = Settlements(sim_entries)
    accepted = settle.accepted()
    counts["settlement trailers sent"] = len(settle.sent())
    counts["settlements accepted by the host"] = len(accepted)
    settled_in = collections.defaultdict(list)
    for s in accepted:
        for cents in s["details"]:
            settled_in[cents].append(s["trailerSeq"])
    for cents, seqs in settled_in.items():
        if len(seqs) > 1:
            violate("item accepted in two settlements", "amount %d in trailers seq %s" % (cents, seqs))
    counts["items settled"] = len(settled_in)

    journal = server.query("SELECT Id, BatchNo, ItemCount, NetCents, UploadedAt, State, ControlNo, ResolvedAt "
                           "FROM SETTLEMENT ORDER BY Id") if server.has_settlement_journal() else []
    items_of = {}
    for entry in journal:
        items_of[entry[0]] = settlement_items(server, entry[0])
    settled_batches = collections.Counter(e[1] for e in journal if e[5] == "Settled")
    for batch, n in settled_batches.items():
        if n > 1:
            violate("batch number settled twice", "batch %s: %s" % (batch, [e for e in journal if e[1] == batch]))
    closed_answers = [r for r in ledger.requests if r["kind"] == "close" and "Batch Closed." in r["out"]]
    for batch, n in collections.Counter(element(r["out"], "BatchNo") for r in closed_answers).items():
        if n > 1:
            violate("lanes told the same batch closed twice", batch)
    for s in accepted if server.has_settlement_journal() else []:
        match = [e for e in journal if items_of[e[0]] == set(s["details"])]
        if not any(e[5] == "Settled" for e in match):
            violate("host accepted a settlement the server did not close",
                    "trailer seq %s at %s answer %r items %s; journal rows %s" % (
                        s["trailerSeq"], s["trailerTime"], s["answer"], sorted(s["details"]), match))
    for e in journal:
        if e[5] == "Settled" and not any(set(s["details"]) == items_of[e[0]] for s in accepted):
            violate("server closed a settlement the host never accepted", "%s items %s" % (e, sorted(items_of[e[0]])))
        if e[5] == "Pending":
            violate("settlement still in doubt at the end", str(e))
    # A trailer sent earlier whose items go up again: the earlier one must have been refused
    # by the host or rejected by the operator, never silently dropped.
    sent = settle.sent()
    for i, s in enumerate(sent):
        if ACCEPTED_TRAILER.match(s["answer"] or ""):
            continue
        later = [t for t in sent[i + 1:] if set(t["details"]) & set(s["details"])]
        if not later:
            continue
        rows_for = [e for e in journal if items_of[e[0]] == set(s["details"])]
        states = {e[5] for e in rows_for}
        if ACCEPTED_TRAILER.match(s["answer"] or "") is None and s["answer"] and s["answer"][0] == "1":
            continue  # refused by the host: nothing was settled
        if not states & {"Rejected", "Refused", "NotSent"}:
            violate("uploaded again while the outcome was unknown",
                    "trailer seq %s answer %r, again in trailer seq %s; journal rows %s" % (
                        s["trailerSeq"], s["answer"], later[0]["trailerSeq"], rows_for))
    for cents, stored in rows.items():
        for row in stored:
            if row[2] == "X" and cents not in settled_in:
                violate("item closed without a host settlement", str(row))
    for cents in settled_in:
        if not any(r[2] == "X" or r[3] == 0 for r in rows.get(cents, [])):
            violate("item settled at the host but still open", "amount %d rows %s" % (cents, rows.get(cents)))

    counts["voids approved"] = sum(1 for v in voids.values() if v["status"] == "Approved")
    counts["batch closes"] = sum(1 for r in ledger.requests if r["kind"] == "close")
    counts["batch closed answers"] = len(closed_answers)
    counts["in-doubt close answers"] = sum(1 for r in ledger.requests
                                           if r["kind"] == "close" and "Settlement In Doubt" in r["out"])
    return counts, notes, violations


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
    sim = HostSim(os.path.abspath(args.sim_build or args.build), sim_dir, hold_ms=40000, slow_ms=3000, delay_ms=args.host_delay_ms,
                  settle_fault=args.settle_fault)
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

    counts, notes, violations = check(ledger, sim.entries(), server, chaos, events)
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
