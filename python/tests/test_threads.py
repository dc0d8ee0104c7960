"""Threads failing side by side: each exception names its own thread's failure."""
import threading

import pytest

import quorv
from quorv._core import caller
from quorv.sim import Simulator

CLOSED = [("VE", 201), ("AC", 202), ("DE", 203), ("JA", 204), ("JS", 205), ("DI", 206)]
ROUNDS = 1500  # per thread on a closed port; 6 * 1500 + 2 * 600 failures in all


def test_eight_threads_never_see_each_others_errors():
    # Two live lines whose drives reject differently, and six ports that are not open.
    with Simulator(faults=["VE:reject=5"]) as sim5, Simulator(faults=["VE:busy"]) as busy, \
            quorv.Line(sim5.path, timeout_ms=200) as line5, \
            quorv.Line(busy.path, timeout_ms=200) as line_busy:
        jobs = []
        for mnemonic, port in CLOSED:
            drive = quorv.Drive(_ClosedLine(port), 0)
            jobs.append((drive, mnemonic, quorv.PortNotOpenError, 101, mnemonic, ROUNDS))
        jobs.append((line5.drive(), "VE", quorv.DriveRejectedError, 5, "VE", 600))
        jobs.append((line_busy.drive(), "VE", quorv.DriveBusyError, 112, "VE", 600))

        counts = [0] * len(jobs)
        wrong = [0] * len(jobs)
        first_wrong = []
        start = threading.Barrier(len(jobs))

        def run(i, drive, mnemonic, cls, code, command, rounds):
            start.wait()
            for _ in range(rounds):
                try:
                    drive.read(mnemonic)
                except quorv.QuorvError as e:
                    counts[i] += 1
                    if type(e) is not cls or e.code != code or e.command != command:
                        wrong[i] += 1
                        first_wrong.append((mnemonic, e))

        threads = [threading.Thread(target=run, args=(i,) + job) for i, job in enumerate(jobs)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    assert sum(counts) >= 10000
    assert counts == [job[-1] for job in jobs]  # every call failed
    assert sum(wrong) == 0, first_wrong[:3]


class _ClosedLine:
    """Stands for a line whose port is not open: its calls reach the library."""

    def __init__(self, port):
        self.port = port

    def _call(self, export, *args):
        return caller(export)(self.port, *args)
