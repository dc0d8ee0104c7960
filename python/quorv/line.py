"""A serial line: a port number bound to a device, opened for the life of the object."""
from __future__ import annotations

import os
import threading
from types import TracebackType
from typing import List, Optional, Set, Type

from ._core import invoke, lib
from .drive import Drive
from .errors import QuorvError

_taken: Set[int] = set()
_taken_lock = threading.Lock()


def set_line_concurrency(on: bool) -> None:
    """Line concurrency (SetLineConcurrency): with ``True``, a transaction holds only its own
    port's lock, so threads (or quorv.aio lines) on different lines run their transactions at
    the same time; one line's transactions stay one at a time. ``False`` (the library's start)
    lets one transaction run at a time on all lines together. The send, receive and trace
    callbacks of different lines may then run at the same time, and the library-wide last
    error may be another thread's; the exceptions raised here are always the caller's own.
    Takes effect for the transactions that start afterwards."""
    invoke("SetLineConcurrency", (1 if on else 0,))


class Line:
    """An open serial line with its drives.

    ``Line("/dev/ttyUSB0")`` binds a free port number to the device (SetPortDevicePath) and
    opens it; ``Line(port=3)`` opens COM3 as the library names it. Use it as a context
    manager (or call close()): the port is closed and its binding removed on exit, also when
    the block raises. ``timeout_ms`` sets the port's execute time-out.
    """

    def __init__(self, device: Optional[str] = None, baud: int = 9600, *,
                 port: Optional[int] = None, timeout_ms: Optional[int] = None) -> None:
        if device is None and port is None:
            raise TypeError("Line needs a device path or a port number")
        self.device = device
        self.baud = baud
        self._open = False
        self.port = self._claim(port)
        try:
            if device is not None:
                lib.SetPortDevicePath(self.port, os.fsencode(device))
            invoke("Open", (self.port, baud))
            self._open = True
            if timeout_ms is not None:
                invoke("SetExecuteTimeOut", (self.port, timeout_ms))
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _claim(port: Optional[int]) -> int:
        with _taken_lock:
            if port is not None:
                if port in _taken:
                    raise ValueError(f"port {port} is already a Line of this process")
                _taken.add(port)
                return port
            for p in range(255, 0, -1):
                if p not in _taken and lib.IsOpen(p) == 0:
                    _taken.add(p)
                    return p
        raise QuorvError(0, "no free port number", "Open")

    def close(self) -> None:
        """Closes the port (waiting for a running transaction) and removes the binding."""
        if self.port not in _taken:
            return
        try:
            if self._open:
                invoke("Close", (self.port,))
        finally:
            self._open = False
            if self.device is not None:
                lib.SetPortDevicePath(self.port, None)
            with _taken_lock:
                _taken.discard(self.port)

    @property
    def is_open(self) -> bool:
        """True while the line's port is open in the library (IsOpen)."""
        return self._open and lib.IsOpen(self.port) == 1

    def __enter__(self) -> "Line":
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]],
                 exc: Optional[BaseException], tb: Optional[TracebackType]) -> None:
        self.close()

    def __repr__(self) -> str:
        where = self.device if self.device is not None else f"COM{self.port}"
        return f"<quorv.Line port {self.port} {where!r}{'' if self._open else ' closed'}>"

    @property
    def timeout_ms(self) -> int:
        """The port's execute time-out in milliseconds."""
        return invoke("GetExecuteTimeOut", (self.port,))

    @timeout_ms.setter
    def timeout_ms(self, value: int) -> None:
        invoke("SetExecuteTimeOut", (self.port, value))

    def drive(self, node: int = 0) -> Drive:
        """The drive at node (1..32 on a multi-drop line; 0 sends without address)."""
        return Drive(self, node)

    def execute(self, text: str, node: int = 0) -> str:
        """Sends one command text and returns the drive's reply text."""
        return invoke("ExecuteQuorvCommand", (self.port, node, text))

    def send(self, text: str, node: int = 0) -> None:
        """Sends one command text without waiting for a reply."""
        invoke("SendQuorvCommand", (self.port, node, text))

    def scan(self) -> List[int]:
        """The nodes 1..32 that answer (ReadModelNumber)."""
        found = []
        for node in range(1, 33):
            try:
                invoke("ReadModelNumber", (self.port, node))
            except QuorvError:
                continue
            found.append(node)
        return found
