"""quorv for asyncio: one event loop drives many lines at once::

    import asyncio, quorv, quorv.aio

    async def main():
        quorv.set_line_concurrency(True)   # lines side by side, not in turns
        async with quorv.aio.Line("/dev/ttyUSB0") as a, quorv.aio.Line("/dev/ttyUSB1") as b:
            va, vb = await asyncio.gather(a.drive(1).read("VE"), b.drive(1).read("VE"))
            await a.drive(1).rel_move(20000)
            await a.drive(1).wait_until_stopped(timeout=10)

Every call of a line runs on that line's own worker thread, one call at a time and in the
order they were made, while the event loop goes on; the library releases the interpreter for
the wire time. With line concurrency on, the workers of different lines exchange with their
drives at the same time.

Cancellation. A task cancelled while it waits for a call stops nothing on the wire half-way:
a call already running on the worker runs to its end (its result is dropped), and one that has
not started yet is never sent. wait_until_stopped is cancelled between two status reads. A
cancelled open leaves no port open (what the worker opened is closed once the open has ended),
and a cancelled close still closes.
Failures raise the same exceptions as quorv.Line and quorv.Drive.
"""
from __future__ import annotations

import asyncio
import concurrent.futures
import functools
import threading
import time
from types import TracebackType
from typing import Any, Callable, Dict, Iterable, List, Optional, Tuple, Type, TypeVar, Union

from . import config as _config
from . import line as _line
from ._flags import Alarm1Flags, AlarmFlags, StatusFlags
from .drive import Drive as _SyncDrive, Value
from .errors import port_not_open
from ._records import NodeCounters
from .health import NodeReply

T = TypeVar("T")

__all__ = ["Line", "Drive"]


class Line:
    """An open serial line for asyncio: ``async with quorv.aio.Line(device, baud) as line``.

    The arguments are those of quorv.Line (strict addressing on by default, see there); the
    port is opened on entry (on the line's worker) and closed on exit, also when the block
    raises or its task is cancelled.

    An open cancelled while the worker opens the port closes the port again once the open has
    ended. Once close() has begun, the calls of the line and its drives raise PortNotOpenError
    as those of a closed quorv.Line do (the calls made before it run first), and a second
    close waits for the first and does nothing else.
    """

    def __init__(self, device: Optional[str] = None, baud: int = 9600, *,
                 port: Optional[int] = None, timeout_ms: Optional[int] = None,
                 strict_addressing: bool = True, read_retries: int = 0,
                 quarantine: Optional[Tuple[int, int]] = None,
                 auto_reopen: bool = False) -> None:
        self._args = (device, baud)
        self._kwargs: Dict[str, Any] = {
            "port": port, "timeout_ms": timeout_ms, "strict_addressing": strict_addressing,
            "read_retries": read_retries, "quarantine": quarantine, "auto_reopen": auto_reopen}
        self._worker = concurrent.futures.ThreadPoolExecutor(
            max_workers=1, thread_name_prefix="quorv-line")
        self._sync: Optional[_line.Line] = None
        # The close on the worker, once close() has begun; and whether the worker has ended
        # (after the close), under the lock that orders new work against its end.
        self._closing: Optional["concurrent.futures.Future[None]"] = None
        self._ended = False
        self._ending = threading.Lock()

    def _submit(self, function: Callable[..., T], *args: Any
                ) -> Optional["concurrent.futures.Future[T]"]:
        """function(*args) queued on the worker; None once the worker has ended."""
        with self._ending:
            if self._ended:
                return None
            return self._worker.submit(function, *args)

    async def run(self, function: Callable[..., T], *args: Any) -> T:
        """Runs ``function(*args)`` on the line's worker and returns its result. Once the line is
        closed, PortNotOpenError."""
        work = self._submit(function, *args) if self._closing is None else None
        if work is None:
            raise port_not_open(getattr(function, "__name__", ""))
        return await asyncio.wrap_future(work)

    async def _call(self, function: Callable[..., T], *args: Any) -> T:
        # A call of the line or of a drive. Made after close() has begun, it runs after the
        # close on the worker, or here once the worker has ended: either way on the closed
        # quorv.Line, which raises PortNotOpenError without reaching the library.
        work = self._submit(function, *args)
        if work is None:
            return function(*args)
        return await asyncio.wrap_future(work)

    @property
    def sync(self) -> _line.Line:
        """The quorv.Line behind this one (its calls block the caller's thread)."""
        if self._sync is None:
            raise RuntimeError("the line is not open: use 'async with quorv.aio.Line(...)'")
        return self._sync

    @property
    def port(self) -> int:
        """The library's port number of the line."""
        return self.sync.port

    async def open(self) -> "Line":
        """Opens the line's port (on the line's worker thread); returns the line. Cancelled,
        it leaves nothing open: a port the worker is opening is closed once that has ended.
        PortNotOpenError once the line is closed."""
        if self._sync is not None:
            return self
        work = self._submit(functools.partial(_line.Line, *self._args, **self._kwargs)) \
            if self._closing is None else None
        if work is None:
            raise port_not_open("Open")
        try:
            opened: _line.Line = await asyncio.wrap_future(work)
            self._sync = opened
        except asyncio.CancelledError:
            # The worker may be opening the port now: what it opens is closed when it ends
            # (on the worker, before it takes the next call), or not at all if it never began.
            work.add_done_callback(_close_opened)
            raise
        return self

    async def close(self) -> None:
        """Closes the port after the calls already made, and ends the worker. The close goes
        on when the awaiting task is cancelled; a second close waits for the first."""
        await asyncio.shield(asyncio.wrap_future(self._begin_close()))

    def _begin_close(self) -> "concurrent.futures.Future[None]":
        # The close queued on the worker behind the calls already made, once.
        if self._closing is None:
            self._closing = self._worker.submit(self._close_on_worker)
        return self._closing

    def _close_on_worker(self) -> None:
        try:
            if self._sync is not None:
                self._sync.close()
        finally:
            with self._ending:
                self._ended = True
                # From the worker itself: it runs out the calls queued so far (each meets the
                # closed line) and then ends.
                self._worker.shutdown(wait=False)

    async def __aenter__(self) -> "Line":
        try:
            return await self.open()
        except BaseException:
            self._begin_close()  # ends the worker; a port still being opened closes itself
            raise

    async def __aexit__(self, exc_type: Optional[Type[BaseException]],
                        exc: Optional[BaseException], tb: Optional[TracebackType]) -> None:
        await self.close()

    def __repr__(self) -> str:
        return f"<quorv.aio.Line {self._sync!r}>"

    def drive(self, node: int = 0) -> "Drive":
        """The drive at node (1..32 on a multi-drop line; 0 sends without address)."""
        return Drive(self, node)

    async def execute(self, text: str, node: int = 0) -> str:
        """Sends one command text and returns the drive's reply text."""
        return await self._call(self.sync.execute, text, node)

    async def send(self, text: str, node: int = 0) -> None:
        """Sends one command text without waiting for a reply."""
        await self._call(self.sync.send, text, node)

    async def scan(self) -> List[int]:
        """The nodes 1..32 that answer (quorv.Line.scan on the line's worker thread: the
        event loop goes on meanwhile, and the line's other calls wait behind it)."""
        return await self._call(self.sync.scan)

    # -- line health -----------------------------------------------------------------------
    # The settings and counters take no library lock and send nothing: they are read and set
    # at once, as quorv.Line's; the queries run on the line's worker.

    @property
    def read_retries(self) -> int:
        """quorv.Line.read_retries (SetReadRetries)."""
        return self.sync.read_retries

    @read_retries.setter
    def read_retries(self, count: int) -> None:
        self.sync.read_retries = count

    @property
    def quarantine(self) -> Optional[Tuple[int, int]]:
        """quorv.Line.quarantine (SetNodeQuarantine): (after_timeouts, probe_interval_ms) or
        None."""
        return self.sync.quarantine

    @quarantine.setter
    def quarantine(self, value: Optional[Tuple[int, int]]) -> None:
        self.sync.quarantine = value

    @property
    def auto_reopen(self) -> bool:
        """quorv.Line.auto_reopen (SetAutoReopen)."""
        return self.sync.auto_reopen

    @auto_reopen.setter
    def auto_reopen(self, on: bool) -> None:
        self.sync.auto_reopen = on

    def counters(self, node: int = 0) -> NodeCounters:
        """quorv.Line.counters: one node's counters (GetNodeCounters), at once."""
        return self.sync.counters(node)

    def reset_counters(self, node: int = -1) -> None:
        """quorv.Line.reset_counters: -1 resets every node and the count of reopens."""
        self.sync.reset_counters(node)

    async def query_nodes(self, command: str, nodes: Iterable[int]) -> List[NodeReply]:
        """quorv.Line.query_nodes on the line's worker thread: the same query to each node in
        turn, one NodeReply per node with its code, value text and decoded value."""
        return await self._call(self.sync.query_nodes, command, list(nodes))

    async def query_status(self, nodes: Iterable[int]) -> Dict[int, Optional[StatusFlags]]:
        """quorv.Line.query_status on the line's worker thread."""
        return await self._call(self.sync.query_status, list(nodes))

    async def query_alarms(self, nodes: Iterable[int]) -> Dict[int, Optional[AlarmFlags]]:
        """quorv.Line.query_alarms on the line's worker thread."""
        return await self._call(self.sync.query_alarms, list(nodes))

    async def query_positions(self, nodes: Iterable[int]) -> Dict[int, Optional[int]]:
        """quorv.Line.query_positions on the line's worker thread."""
        return await self._call(self.sync.query_positions, list(nodes))


def _close_opened(work: "concurrent.futures.Future[_line.Line]") -> None:
    # The end of an open whose awaiting task was cancelled.
    if not work.cancelled() and work.exception() is None:
        work.result().close()


class Drive:
    """One drive of a quorv.aio.Line: the calls of quorv.Drive, awaited."""

    def __init__(self, line: Line, node: int = 0) -> None:
        self.line = line
        self.node = node
        self._sync = _SyncDrive(line.sync, node)

    def __repr__(self) -> str:
        return f"<quorv.aio.Drive node {self.node} on {self.line!r}>"

    async def call(self, export: str, *args: Any) -> Any:
        """Calls an export with ``(port, node, *args)``, as quorv.Drive.call."""
        return await self.line._call(self._sync.call, export, *args)

    async def read(self, mnemonic: str, index: Optional[int] = None) -> Value:
        """Reads a parameter by mnemonic ("VE", "AD" with index)."""
        return await self.line._call(self._sync.read, mnemonic, index)

    async def write(self, mnemonic: str, value: Value, index: Optional[int] = None) -> None:
        """Writes a parameter by mnemonic."""
        await self.line._call(self._sync.write, mnemonic, value, index)

    async def save_config(self, path: "Optional[_config.PathLike]" = None) -> _config.Configuration:
        """Drive.save_config on the line's worker thread."""
        return await self.line._call(self._sync.save_config, path)

    async def load_config(self, config_or_path: "Union[_config.Configuration, _config.DriveConfig, _config.PathLike]",
                          dry_run: bool = False, save: bool = False,
                          any_model: bool = False) -> _config.LoadResult:
        """Drive.load_config on the line's worker thread (the load as one call of the line)."""
        return await self.line._call(self._sync.load_config, config_or_path, dry_run, save, any_model)

    async def rel_move(self, distance: int, velocity: Optional[float] = None,
                       accel: Optional[float] = None, decel: Optional[float] = None) -> None:
        """Drive.rel_move on the line's worker thread: the profile values given, then the
        move by distance."""
        await self.line._call(self._sync.rel_move, distance, velocity, accel, decel)

    async def abs_move(self, position: int, velocity: Optional[float] = None,
                       accel: Optional[float] = None, decel: Optional[float] = None) -> None:
        """Drive.abs_move on the line's worker thread: the profile values given, then the
        move to position."""
        await self.line._call(self._sync.abs_move, position, velocity, accel, decel)

    async def seek_home(self, input: int = 1, condition: str = "L",
                        velocity: Optional[float] = None, accel: Optional[float] = None,
                        decel: Optional[float] = None) -> None:
        """Drive.seek_home on the line's worker thread."""
        await self.line._call(self._sync.seek_home, input, condition, velocity, accel, decel)

    async def stop(self) -> None:
        """Drive.stop on the line's worker thread."""
        await self.line._call(self._sync.stop)

    async def enable(self) -> None:
        """Drive.enable on the line's worker thread."""
        await self.line._call(self._sync.enable)

    async def disable(self) -> None:
        """Drive.disable on the line's worker thread."""
        await self.line._call(self._sync.disable)

    async def status(self) -> StatusFlags:
        """The status code ("SC") as StatusFlags."""
        return await self.line._call(self._sync.status)

    async def alarms(self, channel: Optional[int] = None) -> Union[AlarmFlags, Alarm1Flags]:
        """Drive.alarms on the line's worker thread (the channel's alarm code when given)."""
        return await self.line._call(self._sync.alarms, channel)

    async def save(self) -> None:
        """Drive.save on the line's worker thread: the drive keeps its parameters ("SA")."""
        await self.line._call(self._sync.save)

    async def wait_until_stopped(self, timeout: float, interval: float = 0.01) -> None:
        """Reads the status until the moving bit is clear, sleeping on the event loop between
        reads; TimeoutError after timeout seconds."""
        deadline = time.monotonic() + timeout
        while StatusFlags.MOVING in await self.status():
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"node {self.node} still moving after {timeout} s")
            await asyncio.sleep(min(interval, left))

    # -- line health -----------------------------------------------------------------------

    @property
    def counters(self) -> NodeCounters:
        """quorv.Drive.counters: this drive's counters (GetNodeCounters), at once."""
        return self._sync.counters

    def reset_counters(self) -> None:
        """quorv.Drive.reset_counters (ResetNodeCounters), at once."""
        self._sync.reset_counters()

    @property
    def quarantined(self) -> bool:
        """quorv.Drive.quarantined (IsNodeQuarantined), at once."""
        return self._sync.quarantined
