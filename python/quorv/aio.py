"""quorv for asyncio: one event loop drives many lines at once.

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
not started yet is never sent. wait_until_stopped is cancelled between two status reads.
Failures raise the same exceptions as quorv.Line and quorv.Drive.
"""
from __future__ import annotations

import asyncio
import concurrent.futures
import functools
import time
from types import TracebackType
from typing import Any, Callable, Optional, Type, TypeVar, Union

from . import line as _line
from ._tables import Alarm1Flags, AlarmFlags, StatusFlags
from .drive import Drive as _SyncDrive, Value

T = TypeVar("T")

__all__ = ["Line", "Drive"]


class Line:
    """An open serial line for asyncio: ``async with quorv.aio.Line(device, baud) as line``.

    The arguments are those of quorv.Line; the port is opened on entry (on the line's worker)
    and closed on exit, also when the block raises.
    """

    def __init__(self, device: Optional[str] = None, baud: int = 9600, *,
                 port: Optional[int] = None, timeout_ms: Optional[int] = None) -> None:
        self._args = (device, baud)
        self._kwargs = {"port": port, "timeout_ms": timeout_ms}
        self._worker = concurrent.futures.ThreadPoolExecutor(
            max_workers=1, thread_name_prefix="quorv-line")
        self._sync: Optional[_line.Line] = None

    async def run(self, function: Callable[..., T], *args: Any) -> T:
        """Runs function(*args) on the line's worker and returns its result."""
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(self._worker, functools.partial(function, *args))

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
        """Opens the line's port (on the line's worker thread); returns the line."""
        if self._sync is None:
            self._sync = await self.run(functools.partial(_line.Line, *self._args,
                                                          **self._kwargs))
        return self

    async def close(self) -> None:
        """Closes the port after the calls already made, and ends the worker."""
        try:
            if self._sync is not None:
                await self.run(self._sync.close)
        finally:
            self._worker.shutdown(wait=False)

    async def __aenter__(self) -> "Line":
        try:
            return await self.open()
        except BaseException:
            self._worker.shutdown(wait=False)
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
        return await self.run(self.sync.execute, text, node)

    async def send(self, text: str, node: int = 0) -> None:
        """Sends one command text without waiting for a reply."""
        await self.run(self.sync.send, text, node)


class Drive:
    """One drive of a quorv.aio.Line: the calls of quorv.Drive, awaited."""

    def __init__(self, line: Line, node: int = 0) -> None:
        self.line = line
        self.node = node
        self._sync = _SyncDrive(line.sync, node)

    def __repr__(self) -> str:
        return f"<quorv.aio.Drive node {self.node} on {self.line!r}>"

    async def call(self, export: str, *args: Any) -> Any:
        """Calls an export with (port, node, *args), as quorv.Drive.call."""
        return await self.line.run(self._sync.call, export, *args)

    async def read(self, mnemonic: str, index: Optional[int] = None) -> Value:
        """Reads a parameter by mnemonic ("VE", "AD" with index)."""
        return await self.line.run(self._sync.read, mnemonic, index)

    async def write(self, mnemonic: str, value: Value, index: Optional[int] = None) -> None:
        """Writes a parameter by mnemonic."""
        await self.line.run(self._sync.write, mnemonic, value, index)

    async def rel_move(self, distance: int, velocity: Optional[float] = None,
                       accel: Optional[float] = None, decel: Optional[float] = None) -> None:
        """Drive.rel_move on the line's worker thread: the profile values given, then the
        move by distance."""
        await self.line.run(self._sync.rel_move, distance, velocity, accel, decel)

    async def abs_move(self, position: int, velocity: Optional[float] = None,
                       accel: Optional[float] = None, decel: Optional[float] = None) -> None:
        """Drive.abs_move on the line's worker thread: the profile values given, then the
        move to position."""
        await self.line.run(self._sync.abs_move, position, velocity, accel, decel)

    async def seek_home(self, input: int = 1, condition: str = "L",
                        velocity: Optional[float] = None, accel: Optional[float] = None,
                        decel: Optional[float] = None) -> None:
        """Drive.seek_home on the line's worker thread."""
        await self.line.run(self._sync.seek_home, input, condition, velocity, accel, decel)

    async def stop(self) -> None:
        """Drive.stop on the line's worker thread."""
        await self.line.run(self._sync.stop)

    async def enable(self) -> None:
        """Drive.enable on the line's worker thread."""
        await self.line.run(self._sync.enable)

    async def disable(self) -> None:
        """Drive.disable on the line's worker thread."""
        await self.line.run(self._sync.disable)

    async def status(self) -> StatusFlags:
        """The status code ("SC") as StatusFlags."""
        return await self.line.run(self._sync.status)

    async def alarms(self, channel: Optional[int] = None) -> Union[AlarmFlags, Alarm1Flags]:
        """Drive.alarms on the line's worker thread (the channel's alarm code when given)."""
        return await self.line.run(self._sync.alarms, channel)

    async def wait_until_stopped(self, timeout: float, interval: float = 0.01) -> None:
        """Reads the status until the moving bit is clear, sleeping on the event loop between
        reads; TimeoutError after timeout seconds."""
        deadline = time.monotonic() + timeout
        while StatusFlags.MOVING in await self.status():
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"node {self.node} still moving after {timeout} s")
            await asyncio.sleep(min(interval, left))
