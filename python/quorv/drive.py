"""One drive on a line: its parameters by mnemonic and as attributes, readings, motion, status."""
from __future__ import annotations

import time
from typing import TYPE_CHECKING, Any, Generic, Optional, Tuple, TypeVar, Union, cast

from . import _tables
from ._attributes import DriveParameters
from ._core import lib
from ._flags import Alarm1Flags, AlarmFlags, StatusFlags
from ._tables import Parameter

if TYPE_CHECKING:
    from ._records import NodeCounters
    from .config import Configuration, DriveConfig, LoadResult, PathLike
    from .line import Line

Value = Union[int, float, bool, Tuple[int, int], Tuple[int, str]]

#: The value type an indexed attribute reads, and the one it takes (see _attributes.pyi).
R = TypeVar("R")
W = TypeVar("W")


def _from_kind(kind: str, value: Any) -> Value:
    if kind == "flag":
        return bool(value)
    result: Value = value
    return result


def _args_for_write(row: Parameter, value: Any) -> Tuple[Any, ...]:
    if row.kind in ("omni", "direction"):
        # omni: a pair of two 8-bit numbers; direction: a number and one letter, (1, "L")
        first, second = value
        return (first, second)
    if row.kind == "flag":
        if not isinstance(value, (bool, int)):
            raise TypeError(f"{row.mnemonic} is a flag: give a bool, not {type(value).__name__}")
        return (1 if value else 0,)
    return (value,)


class Drive(DriveParameters):
    """One drive (node) on an open Line.

    Every drive parameter of the library's tables can be read and written by mnemonic with
    read() and write(), and is an attribute named after its export without Read/Write
    (ReadVelocity -> ``velocity``, WriteAccelerationRate -> ``acceleration_rate``): reading
    the attribute queries the drive, assigning it writes the drive; read-only parameters
    refuse assignment. Indexed parameters and readings of a channel are indexed attributes
    (``drive.homing_velocity[2] = 5.0``). Failures raise quorv.QuorvError subclasses.
    """

    def __init__(self, line: "Line", node: int = 0) -> None:
        self.line = line
        self.node = node

    def __repr__(self) -> str:
        return f"<quorv.Drive node {self.node} on {self.line!r}>"

    # A mistyped parameter name (``drive.velocty = 3``) would otherwise make a new attribute
    # and send nothing: Drive takes only the attributes it has (a subclass may add its own).
    def __setattr__(self, name: str, value: Any) -> None:
        if type(self) is Drive and not name.startswith("_") and name not in _OWN \
                and not hasattr(Drive, name):
            raise AttributeError(f"Drive has no attribute {name!r} (nothing was sent)"
                                 f"{_did_you_mean(name)}")
        object.__setattr__(self, name, value)

    def __getattr__(self, name: str) -> Any:
        if name.startswith("__"):
            raise AttributeError(name)
        raise AttributeError(f"Drive has no attribute {name!r}{_did_you_mean(name)}")

    @property
    def port(self) -> int:
        """The library's port number of the drive's line."""
        return self.line.port

    def call(self, export: str, *args: Any) -> Any:
        """Calls any export that takes the port and node first, with the remaining input
        arguments in order (None for an optional pointer); returns its outputs."""
        return self.line._call(export, self.node, *args)

    # -- parameters ------------------------------------------------------------------------

    def read(self, mnemonic: str, index: Optional[int] = None) -> Value:
        """The value of a parameter or reading: "VE", "HV" with an index, "AI/omni" (a pair),
        "SD", "IP", or an export name such as "ReadVelocity"."""
        return _read_row(self, _tables.find(mnemonic, index is not None), index)

    def write(self, mnemonic: str, value: Value, index: Optional[int] = None) -> None:
        """Writes a parameter: an int for byte and integer parameters, a float for real ones,
        a bool for flags, a pair for Omni I/O ("AI/omni", (3, 1)) and for the direction
        setting ("SD", (1, "L"))."""
        _write_row(self, _tables.find(mnemonic, index is not None), value, index)

    # -- configuration (quorv.config) ------------------------------------------------------

    def save_config(self, path: "Optional[PathLike]" = None) -> "Configuration":
        """The drive's configuration, read now; with path also written into the file."""
        from . import config
        return config.save_config(self, path)

    def load_config(self, config_or_path: "Union[Configuration, DriveConfig, PathLike]",
                    dry_run: bool = False, save: bool = False,
                    any_model: bool = False) -> "LoadResult":
        """Loads a configuration (quorv.config.load_config): writes what differs, reads it
        back, with save SA once every value matched; LoadError when it stops halfway."""
        from . import config
        return config.load_config(self, config_or_path, dry_run, save, any_model)

    # -- motion ----------------------------------------------------------------------------

    def rel_move(self, distance: int, velocity: Optional[float] = None,
                 accel: Optional[float] = None, decel: Optional[float] = None) -> None:
        """Sets the given profile values, then moves by distance (RelMove)."""
        self.call("RelMove", distance, velocity, accel, decel)

    def abs_move(self, position: int, velocity: Optional[float] = None,
                 accel: Optional[float] = None, decel: Optional[float] = None) -> None:
        """Sets the given profile values, then moves to position (AbsMove)."""
        self.call("AbsMove", position, velocity, accel, decel)

    def seek_home(self, input: int = 1, condition: str = "L", velocity: Optional[float] = None,
                  accel: Optional[float] = None, decel: Optional[float] = None) -> None:
        """Sets the given profile values, then seeks home on the input (SeekHome)."""
        self.call("SeekHome", input, condition, velocity, accel, decel)

    def stop(self) -> None:
        """Stops the motion ("ST", WriteStop with flag 0)."""
        self.call("WriteStop", 0)

    def enable(self) -> None:
        """Enables the motor ("ME")."""
        self.call("DriveEnable", 1)

    def disable(self) -> None:
        """Disables the motor ("MD")."""
        self.call("DriveEnable", 0)

    def save(self) -> None:
        """Makes the drive keep its parameters over a power cycle ("SA", WriteSaveParameters):
        the values written since it was switched on are stored in its flash. Without it a
        drive starts with the values it saved last."""
        self.call("WriteSaveParameters")

    def wait_until_stopped(self, timeout: float, interval: float = 0.01) -> None:
        """Polls the status code until the moving bit is clear; TimeoutError after timeout
        seconds."""
        deadline = time.monotonic() + timeout
        while StatusFlags.MOVING in self.status():
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"node {self.node} still moving after {timeout} s")
            time.sleep(min(interval, left))

    # -- status ----------------------------------------------------------------------------

    def status(self) -> StatusFlags:
        """The status code ("SC") as StatusFlags."""
        return StatusFlags(self.call("ReadStatusCode"))

    def alarms(self, channel: Optional[int] = None) -> Union[AlarmFlags, Alarm1Flags]:
        """The alarm code ("AL") as AlarmFlags; with channel=1 the channel 1 alarm code."""
        if channel is None:
            return AlarmFlags(self.call("ReadAlarmCode"))
        code = self.call("ReadAlarmCodeWithChannel", channel)
        return Alarm1Flags(code) if channel == 1 else AlarmFlags(code)

    # -- line health -----------------------------------------------------------------------

    @property
    def counters(self) -> "NodeCounters":
        """What the line's transactions with this drive came to (GetNodeCounters): frames
        sent, answered, time-outs, checksum errors, retries, calls refused by the quarantine,
        round trips. Reading them sends nothing."""
        return self.line.counters(self.node)

    def reset_counters(self) -> None:
        """Sets this drive's counters back to 0 (ResetNodeCounters)."""
        self.call("ResetNodeCounters")

    @property
    def quarantined(self) -> bool:
        """True while the line's quarantine sets this drive aside (IsNodeQuarantined)."""
        return self.line.is_quarantined(self.node)


class Indexed(Generic[R, W]):
    """An indexed parameter or a reading of a channel: ``attr[index]`` reads it (a value of
    type R), ``attr[index] = value`` writes it (W; a read-only one raises AttributeError)."""

    def __init__(self, drive: Drive, row: Parameter) -> None:
        self._drive = drive
        self._row = row

    def __getitem__(self, index: int) -> R:
        # What the row's read export gives: R names it for the type checker.
        return cast(R, _read_row(self._drive, self._row, index))

    def __setitem__(self, index: int, value: W) -> None:
        _write_row(self._drive, self._row, cast(Value, value), index)

    def __repr__(self) -> str:
        return f"<{self._row.read}[...] of {self._drive!r}>"


_OWN = frozenset({"line", "node"})  # the instance attributes that __init__ sets


def _did_you_mean(name: str) -> str:
    names = [n for n in dir(Drive) if not n.startswith("_")]
    close = _tables.close_matches(name, names, 3)
    return "; did you mean " + ", ".join(close) + "?" if close else ""


def _read_row(drive: Drive, row: Parameter, index: Optional[int] = None) -> Value:
    args = () if index is None else (index,)
    return _from_kind(row.kind, drive.call(row.read, *args))


def _write_row(drive: Drive, row: Parameter, value: Value, index: Optional[int] = None,
               name: Optional[str] = None) -> None:
    """Writes the row's parameter; AttributeError for a read-only one (name: as the caller
    named it, the row's key by default)."""
    if row.write is None:
        raise AttributeError(f"{name or row.key} ({row.read}) is read-only")
    args = () if index is None else (index,)
    drive.call(row.write, *(args + _args_for_write(row, value)))


def _doc(row: Parameter) -> str:
    parts = []
    for name in (row.read, row.write):
        if name:
            sig = lib.signatures[name]
            parts.append(f"{sig.prototype()}\n    {sig.doc}")
    kind = {"reading": "immediate reading"}.get(row.kind, row.kind)
    head = f"{row.key}: {kind}" + (", indexed" if row.index else "")
    if not row.write:
        head += ", read-only"
    return head + "\n\n" + "\n".join(parts)


def _attribute(row: Parameter) -> property:
    if row.index is not None:
        def get_indexed(self: Drive) -> Indexed[Value, Value]:
            return Indexed(self, row)
        return property(get_indexed, doc=_doc(row))

    def get(self: Drive) -> Value:
        return _read_row(self, row)

    def set(self: Drive, value: Value) -> None:
        _write_row(self, row, value, name=row.attribute)

    return property(get, set, doc=_doc(row))


for _row in _tables.PARAMETERS:
    if hasattr(Drive, _row.attribute):
        raise ImportError(f"quorv: two table rows (or a row and a method) are both Drive."
                          f"{_row.attribute}")
    setattr(DriveParameters, _row.attribute, _attribute(_row))
