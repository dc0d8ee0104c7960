"""The project's drive simulator, quorv-sim, as a context manager for tests and examples.

    with Simulator(drives=2, faults=["2/VE:busy#1"]) as sim, quorv.Line(sim.path) as line:
        ...

The program is found at $QUORV_SIM, beside the package, in a build tree, or on PATH.
"""
from __future__ import annotations

import os
import re
import subprocess
import tempfile
import threading
from types import TracebackType
from typing import Dict, Iterable, List, Optional, Sequence, Type

from . import _loader

__all__ = ["Simulator"]


class Simulator:
    """A simulated line of drives on a new pseudo-terminal, served by quorv-sim until stop().

    ``drives`` 1..32 (nodes 1..N); ``faults`` fault rules ("[NODE/]MATCH:KIND[=ARG][#COUNT]",
    as quorv-sim --fault takes them); ``settings`` starting values {"1:VE": 2.5};
    ``time_scale`` simulated seconds per real second; ``checksum`` False for replies without
    checksum trailer; ``replay`` a recording (quorvctl --record FILE) to answer from, with
    ``fast`` (replies at once) and ``strict`` (stop at the first frame that does not match);
    ``wire`` True for the time of a real line (10 bit times per byte at the port's baud rate
    each way, half duplex) with a drive turnaround of ``turnaround_ms`` (default 0.5) before
    each reply; ``args`` further options. ``path`` is the device to give quorv.Line; after
    stop(), ``stderr`` holds the replay's report (mismatches, and how many recorded frames
    matched).
    """

    def __init__(self, drives: int = 1, *, faults: Iterable[str] = (),
                 settings: Optional[Dict[str, object]] = None,
                 time_scale: Optional[float] = None, checksum: bool = True,
                 replay: Optional[str] = None, fast: bool = False, strict: bool = False,
                 wire: bool = False, turnaround_ms: Optional[float] = None,
                 args: Sequence[str] = (), program: Optional[str] = None) -> None:
        if program is None:
            program, looked = _loader.find_simulator()
            if program is None:
                raise FileNotFoundError("quorv-sim not found; looked at: " + "; ".join(looked) +
                                        ". Set QUORV_SIM to its path.")
        argv = [program, "--stdin-control"]
        if replay is None or drives != 1:
            argv += ["--drives", str(drives)]  # a replay takes the nodes of its recording
        if replay is not None:
            argv += ["--replay", str(replay)] + (["--fast"] if fast else []) + (["--strict"] if strict else [])
        elif fast or strict:
            raise ValueError("fast and strict belong to replay")
        for rule in faults:
            argv += ["--fault", rule]
        for key, value in (settings or {}).items():
            argv += ["--set", f"{key}={value}"]
        if time_scale is not None:
            argv += ["--time-scale", repr(float(time_scale))]
        if not checksum:
            argv.append("--no-checksum")
        if wire:
            argv.append("--wire")
        if turnaround_ms is not None:
            argv += ["--turnaround", repr(float(turnaround_ms))]
        argv += list(args)
        self.argv = argv
        self._asking = threading.Lock()  # a control line and the answer read for it
        #: The process that started the simulator: only it stops it (a child after fork that
        #: inherits this object leaves the simulator alone, also when it exits).
        self.owner_pid = os.getpid()
        self._errors = tempfile.TemporaryFile(mode="w+")
        self._process: Optional["subprocess.Popen[str]"] = subprocess.Popen(
            argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._errors,
            text=True, bufsize=1)
        assert self._process.stdout is not None
        first = self._process.stdout.readline().strip()
        if not first:
            self.stop()
            raise RuntimeError(f"quorv-sim did not start: {self.stderr or 'no output'}")
        #: The device path of the simulated line.
        self.path: str = first

    def control(self, line: str) -> None:
        """One control line ("fault RULE", "set NODE KEY VALUE", "alarm NODE HEX",
        "clear-faults"). Lines act in the order given, shortly after."""
        if self._process is None or self._process.stdin is None:
            raise RuntimeError("the simulator is not running")
        if os.getpid() != self.owner_pid:
            raise RuntimeError(f"the simulator belongs to process {self.owner_pid}")
        self._process.stdin.write(line + "\n")
        self._process.stdin.flush()

    def add_fault(self, rule: str) -> None:
        """Adds a fault rule ("[NODE/]MATCH:KIND[=ARG][#COUNT]") to the running line."""
        self.control("fault " + rule)

    def clear_faults(self) -> None:
        """Removes the fault rules of the line."""
        self.control("clear-faults")

    def set_value(self, node: int, key: str, value: object) -> None:
        """Sets a value of a simulated drive (its parameter store), as --set does at the start."""
        self.control(f"set {node} {key} {value}")

    def set_alarm(self, node: int, code: int) -> None:
        """Gives a simulated drive the alarm code (the bits that AL reports)."""
        self.control(f"alarm {node} {code:X}")

    def received_frames(self) -> List[bytes]:
        """The frames the simulated line has received so far, each as it came (address
        character, command text, checksum trailer, CR)."""
        with self._asking:
            self.control("frames")
            assert self._process is not None and self._process.stdout is not None
            head = self._process.stdout.readline().split()
            if len(head) != 2 or head[0] != "frames":
                raise RuntimeError(f"quorv-sim did not answer 'frames': {self.stderr}")
            lines = [self._process.stdout.readline().rstrip("\n") for _ in range(int(head[1]))]
        return [re.sub(r"\\x([0-9A-F]{2})", lambda m: chr(int(m.group(1), 16)), line)
                .encode("latin-1") for line in lines]

    @property
    def running(self) -> bool:
        """True while the simulator's process runs (False in another process, such as a child
        after fork: the simulator is the owner's child, which alone may wait for it)."""
        if self._process is None or os.getpid() != self.owner_pid:
            return False
        return self._process.poll() is None

    @property
    def stderr(self) -> str:
        """What the simulator wrote to its error output so far."""
        self._errors.flush()
        self._errors.seek(0)
        return self._errors.read()

    def stop(self) -> None:
        """Ends the simulator and waits for it. In a child of the owning process (after fork)
        it only lets go of the child's copy: the simulator goes on serving the owner."""
        p, self._process = self._process, None
        if p is None:
            return
        if os.getpid() != self.owner_pid:
            # Closing the child's copies sends nothing: the owner's end keeps the pipe open.
            for pipe in (p.stdin, p.stdout):
                if pipe is not None:
                    try:
                        pipe.close()
                    except (OSError, ValueError):
                        pass
            return
        try:
            if p.stdin is not None:
                try:
                    p.stdin.write("quit\n")
                    p.stdin.close()
                except (BrokenPipeError, ValueError, OSError):
                    pass
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        finally:
            if p.stdout is not None:
                p.stdout.close()

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]],
                 exc: Optional[BaseException], tb: Optional[TracebackType]) -> None:
        self.stop()

    def __del__(self) -> None:
        try:
            self.stop()
        except Exception:
            pass

    def __repr__(self) -> str:
        return f"<quorv.sim.Simulator {getattr(self, 'path', '?')}>"
