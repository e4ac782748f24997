"""The lanes of a stop-and-crash run: each sends its requests through halvex-pos, one
process a request, and keeps every answer."""

import os
import random
import re
import subprocess
import threading
import time

from chaos_programs import MERCHANT

# Cents of a sale and their weight; the simulator's amount rules decide the outcome.
SALE_CENTS = [("00", 50), ("20", 3), ("01", 4), ("02", 1), ("98", 12)] + \
    [(c, 2) for c in ("80", "81", "82", "83", "84", "85", "86", "87", "88", "96", "99")]


def weighted(rng, pairs):
    return rng.choices([p[0] for p in pairs], weights=[p[1] for p in pairs])[0]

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
