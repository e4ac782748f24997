"""The verdict of a stop-and-crash run: the simulator's journal, the lanes' answers and the
terminal database held against each other."""

import collections
import re

from chaos_lanes import element

FS = "\x1c"
ACCEPTED_TRAILER = re.compile(r"^0\x1cOK\d+")
DECLINE_RULES = {"DECLINED", "EXPIRED CARD", "INVALID PIN", "invalid-record", "partial-not-offered"}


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

def signals_during(signals, start, end):
    return [name for at, name, _ in signals if start - 0.5 <= at <= end + 0.5]


class Verdict:
    """Counts, notes and violations of one run."""

    def __init__(self, ledger, sim_entries, server, signals):
        self.ledger, self.server, self.signals = ledger, server, signals
        self.entries = sim_entries
        self.violations = []
        self.notes = collections.Counter()
        self.counts = collections.Counter()
        self.rows = collections.defaultdict(list)  # BATCH rows by amount in cents
        for row in server.query("SELECT Id, PurchaseAmount, Status, IsOpen, TranCode, CardType, BatchNo FROM BATCH"):
            self.rows[round(abs(row[1] or 0) * 100)].append(row)

    def violate(self, kind, text):
        self.violations.append((kind, text))

    def host_records(self):
        """The sale records and the reversals the host received, by amount in cents."""
        sales, reversals = collections.defaultdict(list), collections.defaultdict(list)
        for e in self.entries:
            if e.get("kind") != "Transaction":
                continue
            # An authorisation record: header, bitmap, record type, amount in cents.
            fields = e.get("payload", "").split(FS)
            if len(fields) < 4 or not fields[3].isdigit():
                continue
            (reversals if e.get("rule") == "reversal" else sales)[int(fields[3])].append(e)
        return sales, reversals

    def check_authorisations(self):
        for row in self.server.query("SELECT Id, Status, DateCreated FROM STORE_AND_FORWARD"):
            self.violate("pending at the end", "STORE_AND_FORWARD row %s" % (row,))
        sale_records, reversal_records = self.host_records()
        voids = {(r["units"], r["cents"]): r for r in self.ledger.requests if r["kind"] == "void"}
        for sale in (r for r in self.ledger.requests if r["kind"] in ("credit", "debit")):
            cents = sale["units"] * 100 + int(sale["cents"])
            void = voids.get((sale["units"], sale["cents"]))
            self.check_sale(sale, sale_records.get(cents, []), reversal_records.get(cents, []),
                            self.rows.get(cents, []), void is not None and void["status"] == "Approved")
        self.counts["voids approved"] = sum(1 for v in voids.values() if v["status"] == "Approved")

    def check_sale(self, sale, host, reversals, stored, voided):
        approved = [e for e in host if e.get("rule") not in DECLINE_RULES]
        answered = sale["status"] == "Approved"
        self.counts["sales"] += 1
        self.counts["host approvals"] += len(approved)
        self.counts["reversals received"] += len(reversals)
        sigs = signals_during(self.signals, sale["start"], sale["end"])
        evidence = ("%s sale %d.%s lane %d [%.3f..%.3f] lane rc %d status %r code %r text %r; signals %s; host "
                    "records %s; reversals %s; stored %s" % (
                        sale["kind"], sale["units"], sale["cents"], sale["lane"], sale["start"], sale["end"],
                        sale["rc"], sale["status"], sale["code"], sale["text"], sigs,
                        [(e["seq"], e["time"], e["rule"]) for e in host],
                        [(e["seq"], e["time"]) for e in reversals], stored))
        if len(host) > 1:
            self.notes["sale record sent more than once"] += 1
        if len(reversals) > max(1, len(approved)):
            # A kill between the host's answer to a reversal and the commit that records it
            # leaves the reversal pending: the restart sends it again. Told apart, since no
            # server can close that window; the host sees a second reversal of one original.
            seconds = {e["time"] for e in reversals}
            kills = [(round(at, 3), name, utc) for at, name, utc in self.signals if utc in seconds]
            across = any(name == "SIGKILL" for _, name, _ in kills)
            self.violate("reversed twice" + (" across a SIGKILL in the reversal's second" if across else ""),
                         evidence + "; signals in the reversals' seconds %s" % kills)
        if not approved:
            if stored:
                self.violate("stored without a host approval", evidence)
            if reversals:
                self.notes["reversal of a sale the host did not approve (intent that never left)"] += 1
            return
        if not stored:
            if answered:
                self.violate("answered approved but not stored", evidence)
            if len(reversals) < len(approved):
                self.violate("host approval neither stored nor reversed", evidence)
            else:
                self.counts["approved and reversed"] += 1
            return
        self.counts["approved and stored"] += 1
        if voided:
            if not reversals:
                self.violate("voided sale never reversed", evidence)
            if not any(r[2] == "V" for r in stored):
                self.violate("voided sale not stored as voided", evidence)
        elif reversals:
            self.violate("stored and also reversed", evidence)
        if answered:
            return
        if sale["status"]:
            self.violate("stored but the lane was told it failed", evidence)
        elif "SIGKILL" in sigs:
            self.notes["stored, lane cut off by a SIGKILL before its answer"] += 1
        else:
            self.violate("stored but the lane got no answer", evidence)

    def check_settlements(self):
        settle = Settlements(self.entries)
        accepted = settle.accepted()
        self.counts["settlement trailers sent"] = len(settle.sent())
        self.counts["settlements accepted by the host"] = len(accepted)
        settled_in = collections.defaultdict(list)
        for s in accepted:
            for cents in s["details"]:
                settled_in[cents].append(s["trailerSeq"])
        for cents, seqs in settled_in.items():
            if len(seqs) > 1:
                self.violate("item accepted in two settlements", "amount %d in trailers seq %s" % (cents, seqs))
        self.counts["items settled"] = len(settled_in)
        for cents, stored in self.rows.items():
            for row in stored:
                if row[2] == "X" and cents not in settled_in:
                    self.violate("item closed without a host settlement", str(row))
        for cents in settled_in:
            if not any(r[2] == "X" or r[3] == 0 for r in self.rows.get(cents, [])):
                self.violate("item settled at the host but still open",
                             "amount %d rows %s" % (cents, self.rows.get(cents)))
        if self.server.has_settlement_journal():
            self.check_settlement_journal(settle)
        closes = [r for r in self.ledger.requests if r["kind"] == "close"]
        closed = [r for r in closes if "Batch Closed." in r["out"]]
        for batch, n in collections.Counter(element(r["out"], "BatchNo") for r in closed).items():
            if n > 1:
                self.violate("lanes told the same batch closed twice", batch)
        self.counts["batch closes"] = len(closes)
        self.counts["batch closed answers"] = len(closed)
        self.counts["in-doubt close answers"] = sum(1 for r in closes if "Settlement In Doubt" in r["out"])

    def check_settlement_journal(self, settle):
        """The server's settlement journal against the host's sessions."""
        journal = self.server.query("SELECT Id, BatchNo, ItemCount, NetCents, UploadedAt, State, ControlNo, "
                                    "ResolvedAt FROM SETTLEMENT ORDER BY Id")
        items_of = {entry[0]: settlement_items(self.server, entry[0]) for entry in journal}
        for batch, n in collections.Counter(e[1] for e in journal if e[5] == "Settled").items():
            if n > 1:
                self.violate("batch number settled twice",
                             "batch %s: %s" % (batch, [e for e in journal if e[1] == batch]))
        accepted = settle.accepted()
        for s in accepted:
            match = [e for e in journal if items_of[e[0]] == set(s["details"])]
            if not any(e[5] == "Settled" for e in match):
                self.violate("host accepted a settlement the server did not close",
                             "trailer seq %s at %s answer %r items %s; journal rows %s" % (
                                 s["trailerSeq"], s["trailerTime"], s["answer"], sorted(s["details"]), match))
        for e in journal:
            if e[5] == "Settled" and not any(set(s["details"]) == items_of[e[0]] for s in accepted):
                self.violate("server closed a settlement the host never accepted",
                             "%s items %s" % (e, sorted(items_of[e[0]])))
            if e[5] == "Pending":
                self.violate("settlement still in doubt at the end", str(e))
        # A trailer whose items go up again: the host must have refused it, or the server
        # must have known it never left or had it rejected by the operator.
        sent = settle.sent()
        for i, s in enumerate(sent):
            answer = s["answer"] or ""
            if ACCEPTED_TRAILER.match(answer) or answer.startswith("1"):
                continue
            later = [t for t in sent[i + 1:] if set(t["details"]) & set(s["details"])]
            rows_for = [e for e in journal if items_of[e[0]] == set(s["details"])]
            if later and not {e[5] for e in rows_for} & {"Rejected", "Refused", "NotSent"}:
                self.violate("uploaded again while the outcome was unknown",
                             "trailer seq %s answer %r, again in trailer seq %s; journal rows %s" % (
                                 s["trailerSeq"], answer, later[0]["trailerSeq"], rows_for))


def check(ledger, sim_entries, server, signals):
    verdict = Verdict(ledger, sim_entries, server, signals)
    verdict.check_authorisations()
    verdict.check_settlements()
    return verdict.counts, verdict.notes, verdict.violations
