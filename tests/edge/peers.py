"""The real peers of the edge tests, started and ended by the tests.

- Broker: Debian's mosquitto on a free loopback port, with TLS and a password file when asked.
- Host: host/host.js under Node.js, the Eclipse Sparkplug decoder (npm sparkplug-payload): it
  prints every message as a JSON line and flags what breaks the Sparkplug rules.
- Drives: quorv-sim with --stdin-control (faults, alarms and values set while the edge runs),
  or the edge's own --sim.
- The edge: the quorv-edge under test.
"""
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import threading
import time

EDGE = os.environ.get("QUORV_EDGE", "quorv-edge")
SIM = os.environ.get("QUORV_SIM", "quorv-sim")
HOST_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "host")
NODE = shutil.which("node") or "node"


def missing_peers():
    """What of the peers this machine lacks (CI installs them all: .ci/run)."""
    lacking = [p for p in ("mosquitto", "mosquitto_sub", "mosquitto_passwd", "openssl") if not shutil.which(p)]
    if not shutil.which("node"):
        lacking.append("node")
    for package in ("mqtt", "sparkplug-payload"):
        if not os.path.isdir(os.path.join(HOST_DIR, "node_modules", package)):
            lacking.append("npm " + package + " (npm ci in tests/edge/host)")
    return lacking


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Lines:
    """The lines a child process writes on one of its pipes, kept and waited for."""

    def __init__(self, stream, parse=None):
        self.items = []
        self.cond = threading.Condition()
        self.parse = parse
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            text = raw.decode(errors="replace").rstrip("\n")
            item = text
            if self.parse:
                try:
                    item = self.parse(text)
                except ValueError:
                    item = {"unparsed": text}
            with self.cond:
                self.items.append(item)
                self.cond.notify_all()

    def wait(self, match, timeout=10.0, start=0):
        """The first item from index start that match accepts; AssertionError after timeout."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i in range(start, len(self.items)):
                    if match(self.items[i]):
                        return self.items[i]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("not seen within %.1f s; last lines:\n%s" % (
                        timeout, "\n".join(str(x)[:300] for x in self.items[-15:])))
                self.cond.wait(left)

    def count(self):
        with self.cond:
            return len(self.items)

    def snapshot(self):
        with self.cond:
            return list(self.items)


class Broker:
    """mosquitto on a loopback port of its own; restartable on the same port."""

    def __init__(self, workdir, tls=None, passwords=None, client_certificates=False):
        self.workdir = workdir
        self.port = free_port()
        self.conf = os.path.join(workdir, "mosquitto-%d.conf" % self.port)
        lines = ["listener %d 127.0.0.1" % self.port, "persistence false", "log_dest stderr",
                 "log_type error", "log_type warning", "log_type notice"]
        if os.geteuid() == 0:
            lines.insert(0, "user root")  # else it drops to a user that cannot read the key
        if tls:
            lines += ["cafile " + tls.ca, "certfile " + tls.server_cert, "keyfile " + tls.server_key]
            if client_certificates:
                lines += ["require_certificate true"]
        if passwords:
            lines += ["allow_anonymous false", "password_file " + passwords]
        else:
            lines.append("allow_anonymous true")
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.url = ("mqtts" if tls else "mqtt") + "://127.0.0.1:%d" % self.port
        self.proc = None
        self.start()

    def start(self):
        self.log = open(os.path.join(self.workdir, "mosquitto-%d.log" % self.port), "ab")
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.05)
        raise AssertionError("mosquitto did not start: " + open(self.log.name).read())

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.proc = None


class Certificates:
    """A CA, a server certificate for 127.0.0.1 signed by it, and a second CA that signed nothing."""

    def __init__(self, workdir):
        def run(*args):
            subprocess.run(["openssl", *args], cwd=workdir, check=True, capture_output=True)
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt",
            "-days", "2", "-subj", "/CN=edge test CA")
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
        with open(os.path.join(workdir, "server.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        run("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.crt", "-days", "2", "-extfile", "server.ext")
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.crt",
            "-days", "2", "-subj", "/CN=another CA")
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "client.key", "-out", "client.csr",
            "-subj", "/CN=press7")
        run("x509", "-req", "-in", "client.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "client.crt", "-days", "2")
        self.client_cert = os.path.join(workdir, "client.crt")
        self.client_key = os.path.join(workdir, "client.key")
        self.ca = os.path.join(workdir, "ca.crt")
        self.server_cert = os.path.join(workdir, "server.crt")
        self.server_key = os.path.join(workdir, "server.key")
        self.other_ca = os.path.join(workdir, "other.crt")


def password_file(workdir, user, password):
    path = os.path.join(workdir, "passwords")
    subprocess.run(["mosquitto_passwd", "-b", "-c", path, user, password], check=True, capture_output=True)
    os.chmod(path, 0o600)
    return path


class Host:
    """The independent Sparkplug host (host/host.js)."""

    def __init__(self, broker_url, ca=None, primary=None):
        args = [NODE, os.path.join(HOST_DIR, "host.js"), "--broker", broker_url]
        if ca:
            args += ["--ca", ca]
        if primary:
            args += ["--primary", primary]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.messages = Lines(self.proc.stdout, json.loads)
        self.errors = Lines(self.proc.stderr)
        self.messages.wait(lambda m: m.get("ready"), 15)

    def send(self, **command):
        self.proc.stdin.write((json.dumps(command) + "\n").encode())
        self.proc.stdin.flush()

    def wait(self, timeout=10.0, start=0, **fields):
        def match(m):
            return all(m.get(k) == v for k, v in fields.items())
        return self.messages.wait(match, timeout, start)

    def violations(self):
        return [m for m in self.messages.snapshot() if "violation" in m]

    def close(self):
        if self.proc.poll() is None:
            try:
                self.send(cmd="quit")
                self.proc.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def metric(message, name):
    for m in message.get("metrics", []):
        if m["name"] == name:
            return m
    return None


def value(message, name):
    m = metric(message, name)
    return None if m is None else m["value"]


class Edge:
    """quorv-edge under test, its stderr kept as lines."""

    def __init__(self, args, env=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen([EDGE, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env)
        self.log = Lines(self.proc.stderr)
        self.out = Lines(self.proc.stdout)

    def wait_log(self, text, timeout=10.0, start=0):
        return self.log.wait(lambda line: text in line, timeout, start)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def kill9(self):
        self.proc.kill()
        self.proc.wait()


class Sim:
    """quorv-sim with control lines on stdin."""

    def __init__(self, drives, *extra):
        self.proc = subprocess.Popen([SIM, "--drives", str(drives), "--stdin-control", *extra],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = Lines(self.proc.stdout)
        self.errors = Lines(self.proc.stderr)
        self.path = self.out.wait(lambda line: line.startswith("/"), 10)

    def control(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def frames(self):
        """Every frame the drives received so far, as quorv-sim prints them."""
        start = self.out.count()
        self.control("frames")
        header = self.out.wait(lambda line: line.startswith("frames "), 10, start)
        n = int(header.split()[1])
        deadline = time.monotonic() + 10
        while True:
            items = self.out.snapshot()
            at = items.index(header, start)
            if len(items) >= at + 1 + n or time.monotonic() > deadline:
                return items[at + 1:at + 1 + n]
            time.sleep(0.02)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.control("quit")
                self.proc.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def write_config(workdir, text, name="edge.conf"):
    path = os.path.join(workdir, name)
    with open(path, "w") as f:
        f.write(text)
    return path
