"""The programs of a stop-and-crash run: halvex-hostsim and halvex-server in working
directories of their own on loopback, and the run's time line."""

import json
import os
import socket
import sqlite3
import subprocess
import threading
import time
import urllib.request

MERCHANT = "123456789012345"
STARTED = "Interfaces initialized successfully."


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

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
