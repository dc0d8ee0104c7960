"""quorv: QuorvLib, the host library of Quorv stepper and servo drives, from Python.

    import quorv
    with quorv.Line("/dev/ttyUSB0") as line:
        drive = line.drive()
        drive.velocity = 5.0
        drive.rel_move(20000)
        drive.wait_until_stopped(timeout=10)
        print(drive.immediate_position, drive.status())

``quorv.lib`` holds every export of the library as a ctypes function, declared from the
signature data that the library's build generates (exports.json). Line, Drive and the
exceptions (QuorvError and its subclasses) put Python on top; quorv.aio gives the same for
asyncio, each line's calls on a worker thread of its own (see set_line_concurrency); quorv.sim.Simulator runs the
project's drive simulator, and the pytest plugin gives the fixture ``quorv_sim``.
"""
from ._core import lib
from ._flags import Alarm1Flags, AlarmFlags, QuorvFlags, StatusFlags
from .drive import Drive
from .errors import (ChecksumError, CommandEmptyError, DriveBusyError, DriveRejectedError,
                     IncorrectResponseError, InvalidArgumentError, LineError, LockTimeoutError,
                     NoResponseError, NodeAddressError, NodeQuarantinedError, PortNotOpenError,
                     PortOpenError, QuorvError)
from ._records import NodeCounters
from .health import NodeReply, Quarantine
from .line import Line, set_line_concurrency
from . import config  # quorv.config: configuration files (save_config, load_config, diff)

__version__ = lib.data.get("version", "0")

__all__ = [
    "lib", "Line", "Drive", "set_line_concurrency", "StatusFlags", "AlarmFlags", "Alarm1Flags",
    "QuorvFlags",
    "QuorvError", "PortOpenError", "PortNotOpenError", "NoResponseError",
    "IncorrectResponseError", "ChecksumError", "CommandEmptyError", "InvalidArgumentError",
    "DriveBusyError", "DriveRejectedError", "LineError", "LockTimeoutError", "NodeAddressError",
    "NodeQuarantinedError",
    "NodeCounters", "NodeReply", "Quarantine",
]
