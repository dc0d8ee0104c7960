#!/usr/bin/env python3
"""quorv-edge at plant scale on one machine: many edge processes on one broker.

    python3 bench/edge/scale_bench.py [--edges 50] [--drives 8] [--changes 400] [--outage 60]
                                      [--keepalive 10] [--status-ms 50] [--build build]

Starts Debian's mosquitto on a free loopback port, the independent host of the edge tests
(tests/edge/host, npm ci there first), and --edges pairs of quorv-sim (--drives drives, control on
stdin) and quorv-edge. Then measures and prints:

- the time from a change at a simulated drive (its alarm code set through quorv-sim) to the
  host's decoded DDATA that carries it: p50, p99 and the largest of --changes changes spread
  over every drive;
- each edge's CPU time and resident memory, per drive;
- NDEATH after kill -9 of one edge (the socket closes: the broker sends the will at once) and
  after SIGSTOP of another (the socket stays open: the broker waits 1.5 keep-alives);
- a broker outage of --outage seconds while the drives' positions change every second: after it,
  the host's sequence checks (no gap) and the kept values delivered as historical against those
  made during the outage (all of them, within the store bound).

A benchmark, not a test: it asserts nothing and prints its figures.
"""
import argparse
import json
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "edge"))
import peers  # noqa: E402  (the peers of the edge tests)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--edges", type=int, default=50)
    ap.add_argument("--drives", type=int, default=8)
    ap.add_argument("--changes", type=int, default=400)
    ap.add_argument("--outage", type=float, default=60)
    ap.add_argument("--keepalive", type=int, default=10)
    ap.add_argument("--status-ms", type=int, default=50)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = ap.parse_args()
    peers.EDGE = os.path.join(args.build, "tools", "quorv-edge")
    peers.SIM = os.path.join(args.build, "sim", "quorv-sim")
    lacking = peers.missing_peers()
    if lacking:
        sys.exit("missing: " + ", ".join(lacking))

    work = tempfile.mkdtemp(prefix="quorv-edge-bench-")
    broker = peers.Broker(work)
    host = peers.Host(broker.url)
    sims, edges = [], []
    try:
        for e in range(args.edges):
            sim = peers.Sim(args.drives)
            sims.append(sim)
            conf = peers.write_config(work, (
                "group = Bench\nnode = E%d\nbroker = %s\nkeepalive = %d\n"
                "[poll]\nstatus_ms = %d\nreadings_ms = 1000\n[host]\nstore_limit = 100000\n"
                "[deadband]\ncurrent = 0.5\nvoltage = 5\ntemperature = 5\n"
                "[line]\ndevice = %s\nnodes = 1-%d\n") % (e, broker.url, args.keepalive, args.status_ms,
                                                          sim.path, args.drives), "e%d.conf" % e)
            edges.append(peers.Edge(["--config", conf]))
        for e in range(args.edges):
            host.wait(type="DBIRTH", node="E%d" % e, device="drive%d" % args.drives, timeout=60)
        print("%d edges of %d drives born (%d drives)" % (args.edges, args.drives, args.edges * args.drives))

        # Latency: one change at a time at a random drive, the alarm code a new value each time.
        cpu0 = [cpu_seconds(e.proc.pid) for e in edges]
        t_cpu = time.monotonic()
        latencies = []
        for i in range(args.changes):
            e = random.randrange(args.edges)
            d = random.randrange(1, args.drives + 1)
            code = 0x100 + i % 0xE00
            start = host.messages.count()
            sent = time.time() * 1000
            sims[e].control("alarm %d %04X" % (d, code))
            m = host.messages.wait(lambda m, e=e, d=d, code=code: m.get("type") == "DDATA" and
                                   m["node"] == "E%d" % e and m["device"] == "drive%d" % d and
                                   peers.value(m, "Alarm/Code") == code, 10, start)
            latencies.append(m["received"] - sent)
            time.sleep(0.01)
        elapsed = time.monotonic() - t_cpu
        cpu = [(cpu_seconds(e.proc.pid) - c) / elapsed for e, c in zip(edges, cpu0)]
        rss = [rss_kib(e.proc.pid) for e in edges]
        print("change -> decoded DDATA over %d changes (status poll %d ms): p50 %.1f ms, p99 %.1f ms, max %.1f ms"
              % (len(latencies), args.status_ms, statistics.median(latencies), percentile(latencies, 0.99),
                 max(latencies)))
        print("edge CPU: %.2f %% of a core per edge on average (%.3f %% per drive), max %.2f %%"
              % (100 * statistics.mean(cpu), 100 * statistics.mean(cpu) / args.drives, 100 * max(cpu)))
        print("edge memory: %.0f KiB resident per edge on average (%.0f KiB per drive), max %d KiB"
              % (statistics.mean(rss), statistics.mean(rss) / args.drives, max(rss)))

        # Deaths: kill -9 (socket closed) and SIGSTOP (silent, socket open).
        for how, sig in (("kill -9", signal.SIGKILL), ("SIGSTOP", signal.SIGSTOP)):
            victim = edges.pop()
            name = "E%d" % len(edges)
            start = host.messages.count()
            t0 = time.time() * 1000
            victim.proc.send_signal(sig)
            m = host.wait(type="NDEATH", node=name, start=start, timeout=4 * args.keepalive)
            print("NDEATH after %s: %.0f ms (keep-alive %d s, bound 1.5x = %d ms), bdSeq matches birth: %s"
                  % (how, m["received"] - t0, args.keepalive, 1500 * args.keepalive, m.get("matchesBirth")))
            if sig == signal.SIGSTOP:
                victim.proc.send_signal(signal.SIGCONT)
            victim.kill9()
            sims.pop().close()

        # A broker outage while positions change: every value made meanwhile arrives as historical.
        broker.stop()
        made = {}
        t_end = time.monotonic() + args.outage
        step = 0
        while time.monotonic() < t_end:
            step += 1
            for e, sim in enumerate(sims):
                for d in range(1, args.drives + 1):
                    p = 1000 * step + d
                    sim.control("set %d IP %08X" % (d, p))
                    made.setdefault((e, d), []).append(p)
            time.sleep(1.0)
        outage_from = host.messages.count()
        broker.start()
        for e in range(len(edges)):
            host.wait(type="NBIRTH", node="E%d" % e, start=outage_from, timeout=60)
        time.sleep(5)
        got = {}
        for m in host.messages.snapshot()[outage_from:]:
            if m.get("type") == "DDATA":
                for x in m["metrics"]:
                    if x["name"] == "Readings/Position" and x["isHistorical"]:
                        got.setdefault((int(m["node"][1:]), int(m["device"][5:])), []).append(x["value"])
        wanted = sum(len(v) for v in made.values())
        delivered = sum(len([p for p in got.get(k, []) if p in set(v)]) for k, v in made.items())
        in_order = all(got.get(k, []) == sorted(got.get(k, [])) for k in made)
        violations = host.violations()
        print("broker outage of %.0f s: %d position values made, %d delivered as historical, in order: %s, "
              "host violations: %d" % (args.outage, wanted, delivered, in_order, len(violations)))
        for v in violations[:5]:
            print("  ", v)
    finally:
        for e in edges:
            e.stop()
        for s in sims:
            s.close()
        host.close()
        broker.stop()


if __name__ == "__main__":
    main()
