"""A serial line: a port number bound to a device, opened for the life of the object."""
from __future__ import annotations

import os
import threading
from types import TracebackType
from typing import Any, Dict, Iterable, List, Optional, Tuple, Type

from ._core import caller, invoke, lib
from . import health
from ._flags import AlarmFlags, StatusFlags
from .drive import Drive
from .errors import QuorvError, empty_command, port_not_open
from ._records import NodeCounters
from .health import NodeReply, Quarantine

# The port numbers that Lines of this process hold, and the Line that holds each. A number is
# held from the claim until the Line's close has ended every call that was under way on it.
_owners: Dict[int, "Line"] = {}
_owners_lock = threading.Lock()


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

    Strict addressing is on after the open (SetStrictAddressing): a call to node 1..32 takes
    only a reply that begins with that node's own address character. On a multi-drop line a
    drive that answers after the time-out would otherwise have its late reply taken as the
    reply of the next call to another node: node 2's velocity returned as node 1's.
    ``strict_addressing=False`` takes the first reply whatever its address, as the library's
    own default does, for drives that answer without their address character.

    For a line that runs unattended (all off by default, see the properties of the same names):
    ``read_retries`` (0..5) sends a read that ended in a time-out or a bad reply again;
    ``quarantine=(after_timeouts, probe_interval_ms)`` sets a node aside after that many
    time-outs in a row, its calls failing at once with NodeQuarantinedError except one probe per
    interval; ``auto_reopen=True`` opens the device again by itself after it has gone (an
    unplugged adapter, a restarted serial server).

    The object owns its port number for its lifetime only: once closed, every call on it (and
    on its drives) raises PortNotOpenError without reaching the library, and closing it again
    does nothing, also when another Line has opened the same number since.
    """

    def __init__(self, device: Optional[str] = None, baud: int = 9600, *,
                 port: Optional[int] = None, timeout_ms: Optional[int] = None,
                 strict_addressing: bool = True, read_retries: int = 0,
                 quarantine: Optional[Tuple[int, int]] = None,
                 auto_reopen: bool = False) -> None:
        if device is None and port is None:
            raise TypeError("Line needs a device path or a port number")
        path = None if device is None else _device_path(device)
        self.device = device
        self.baud = baud
        self._open = False
        self._closed = False
        self._released = False
        self._calls = 0  # calls under way on the port, see _call
        self._state = threading.Lock()
        self.port = self._claim(port)
        try:
            if path is not None:
                lib.SetPortDevicePath(self.port, path)
            invoke("Open", (self.port, baud))
            self._open = True
            if strict_addressing and "SetStrictAddressing" in lib.signatures:
                invoke("SetStrictAddressing", (self.port, 1))
            if timeout_ms is not None:
                invoke("SetExecuteTimeOut", (self.port, timeout_ms))
            self._health_settings(read_retries, quarantine, auto_reopen)
        except BaseException:
            self.close()
            raise

    def _claim(self, port: Optional[int]) -> int:
        with _owners_lock:
            if port is not None:
                if port in _owners:
                    raise ValueError(f"port {port} is already a Line of this process")
                _owners[port] = self
                return port
            for p in range(255, 0, -1):
                if p not in _owners and lib.IsOpen(p) == 0:
                    _owners[p] = self
                    return p
        raise QuorvError(0, "no free port number", "Open")

    def _call(self, export: str, *args: Any, command: Optional[str] = None) -> Any:
        """Calls the export with this line's port number first (see _core.caller). On a
        closed line PortNotOpenError, without calling (command: the text it names, the
        export's name by default)."""
        with self._state:
            if self._closed:
                raise port_not_open(command if command is not None else export)
            self._calls += 1
        try:
            return caller(export)(self.port, *args)
        finally:
            with self._state:
                self._calls -= 1
                last = self._closed and self._calls == 0
            if last:
                self._release()

    def close(self) -> None:
        """Closes the port (waiting for a running transaction) and removes the binding. A
        second close, and a close after a failed open, does nothing."""
        with self._state:
            if self._closed:
                return
            self._closed = True
        try:
            if self._open:
                invoke("Close", (self.port,))
        finally:
            self._open = False
            with self._state:
                idle = self._calls == 0
            if idle:
                self._release()

    def _release(self) -> None:
        # Once: the binding goes and the number is free for another Line. Calls that were under
        # way when close() began have ended (they met the closed port).
        with self._state:
            if self._released:
                return
            self._released = True
        try:
            if self.device is not None:
                lib.SetPortDevicePath(self.port, None)
        finally:
            with _owners_lock:
                if _owners.get(self.port) is self:
                    del _owners[self.port]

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
        timeout: int = self._call("GetExecuteTimeOut")
        return timeout

    @timeout_ms.setter
    def timeout_ms(self, value: int) -> None:
        self._call("SetExecuteTimeOut", value)

    def drive(self, node: int = 0) -> Drive:
        """The drive at node (1..32 on a multi-drop line; 0 sends without address)."""
        return Drive(self, node)

    def execute(self, text: str, node: int = 0) -> str:
        """Sends one command text and returns the drive's reply text."""
        reply: str = self._call("ExecuteQuorvCommand", node, command_text(text),
                                command=text if isinstance(text, str) else None)
        return reply

    def send(self, text: str, node: int = 0) -> None:
        """Sends one command text without waiting for a reply."""
        self._call("SendQuorvCommand", node, command_text(text),
                   command=text if isinstance(text, str) else None)

    def scan(self) -> List[int]:
        """The nodes 1..32 that answer (ReadModelNumber)."""
        found = []
        for node in range(1, 33):
            try:
                self._call("ReadModelNumber", node)
            except QuorvError:
                if self._closed:
                    raise
                continue
            found.append(node)
        return found

    # -- line health -----------------------------------------------------------------------

    def _health_settings(self, read_retries: int, quarantine: Optional[Tuple[int, int]],
                         auto_reopen: bool) -> None:
        # What the constructor was given; the port starts with all of it off, so only a
        # setting that is on is sent.
        self._read_retries = 0
        self._quarantine: Optional[Tuple[int, int]] = None
        self._auto_reopen = False
        if read_retries:
            self.read_retries = read_retries
        if quarantine is not None:
            self.quarantine = quarantine
        if auto_reopen:
            self.auto_reopen = True

    @property
    def read_retries(self) -> int:
        """How many times a read that ended in a time-out or a bad reply is sent again
        (SetReadRetries, 0..5; 0: once, the default). A write, a motion command or an action
        is never sent twice."""
        return self._read_retries

    @read_retries.setter
    def read_retries(self, count: int) -> None:
        self._call("SetReadRetries", count)
        self._read_retries = int(count)

    @property
    def quarantine(self) -> Optional[Tuple[int, int]]:
        """The quarantine of silent nodes (SetNodeQuarantine) as Quarantine(after_timeouts,
        probe_interval_ms), None when off (the default). Assign a pair to switch it on, None
        to switch it off (which lifts every quarantine of the port)."""
        return self._quarantine

    @quarantine.setter
    def quarantine(self, value: Optional[Tuple[int, int]]) -> None:
        after, interval = health.quarantine_setting(value)
        self._call("SetNodeQuarantine", after, interval)
        self._quarantine = Quarantine(after, interval) if after else None

    @property
    def auto_reopen(self) -> bool:
        """True when the port opens its device again by itself after the device has gone
        (SetAutoReopen; off by default). Meanwhile calls fail at once with LineError (10)."""
        return self._auto_reopen

    @auto_reopen.setter
    def auto_reopen(self, on: bool) -> None:
        self._call("SetAutoReopen", 1 if on else 0)
        self._auto_reopen = bool(on)

    def counters(self, node: int = 0) -> NodeCounters:
        """The counters of one node, 1..32 (0: the frames sent without address), as
        NodeCounters (GetNodeCounters). Reading them sends nothing."""
        return health.counters(self, node)

    def reset_counters(self, node: int = -1) -> None:
        """Sets the counters of one node back to 0; the default -1 resets every node of the
        line and its count of reopens (ResetNodeCounters)."""
        self._call("ResetNodeCounters", node)

    def is_quarantined(self, node: int) -> bool:
        """True while the node is set aside by the quarantine (IsNodeQuarantined)."""
        quarantined: bool = self._call("IsNodeQuarantined", node)
        return quarantined

    def query_nodes(self, command: str, nodes: Iterable[int]) -> List[NodeReply]:
        """The same query to each node in turn (QueryNodes), one NodeReply per node in the
        order given: its code (0 when it answered), the value text and the text decoded from
        the tables ("SC" -> StatusFlags, "IP" -> int, "IT" -> float, "VE" -> float). command
        is a read of the tables ("SC", "AL", "IP", "IA1", "VE"); each node is a transaction of
        its own, so a stop from another thread waits for one node at most. A node that fails
        raises nothing: its code says why (102 silent, 107 quarantined)."""
        return health.query_nodes(self, command, nodes)

    def query_status(self, nodes: Iterable[int]) -> Dict[int, Optional[StatusFlags]]:
        """The status code of each node ("SC" through query_nodes), None for a node that did
        not answer."""
        return {r.node: r.decoded if isinstance(r.decoded, StatusFlags) else None
                for r in self.query_nodes("SC", nodes)}

    def query_alarms(self, nodes: Iterable[int]) -> Dict[int, Optional[AlarmFlags]]:
        """The alarm code of each node ("AL" through query_nodes), None for a node that did
        not answer."""
        return {r.node: r.decoded if isinstance(r.decoded, AlarmFlags) else None
                for r in self.query_nodes("AL", nodes)}

    def query_positions(self, nodes: Iterable[int]) -> Dict[int, Optional[int]]:
        """The immediate position of each node ("IP" through query_nodes, a signed 32-bit
        count), None for a node that did not answer."""
        return {r.node: r.decoded if isinstance(r.decoded, int) else None
                for r in self.query_nodes("IP", nodes)}


def command_text(text: Any) -> str:
    """A command text as execute() and send() take it: a str (TypeError), not empty
    (CommandEmptyError, a ValueError: ExecuteQuorvCommand would send the empty frame and wait
    out the time-out); the characters are checked where it is converted."""
    if not isinstance(text, str):
        raise TypeError(f"a command text must be str, not {type(text).__name__}")
    if not text:
        raise empty_command()
    return text


def _device_path(device: Any) -> bytes:
    """A device path or URL as SetPortDevicePath takes it: str, bytes or os.PathLike, not
    empty and without NUL (the library would read a NUL as the end of the path)."""
    try:
        raw = os.fsencode(device)
    except TypeError:
        raise TypeError(f"a device path must be str, bytes or os.PathLike, not "
                        f"{type(device).__name__}") from None
    if not raw:
        raise ValueError("an empty device path")
    if b"\0" in raw:
        raise ValueError(f"the device path {device!r} holds a NUL character")
    return raw
