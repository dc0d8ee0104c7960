"""The exceptions of the package, one class per kind of failure the library records.

Each is built from the calling thread's own error record (GetThreadErrorInfo), read right
after the call that failed, so it always names this thread's failure, whatever other threads
do at the same time. Which class a code gets comes from the result table of the signature data
(its "class" column: NoResponse for NoResponseError); the classes themselves are written here.
"""
from __future__ import annotations

from typing import Dict, Optional, Tuple, Type

from ._native import rows

__all__ = [
    "QuorvError", "PortOpenError", "PortNotOpenError", "NoResponseError",
    "IncorrectResponseError", "ChecksumError", "CommandEmptyError", "InvalidArgumentError",
    "DriveBusyError", "NodeQuarantinedError",
    "DriveRejectedError", "LineError", "LockTimeoutError", "NodeAddressError",
]


class QuorvError(Exception):
    """A failed call: ``code`` is the library's result code (1..13 the drive's own codes,
    100 and above the library's; 0 when the call failed without recording anything),
    ``message`` its fixed English message, ``command`` the command text it concerns (or, for
    a failure that recorded nothing, the name of the function)."""

    def __init__(self, code: int, message: str, command: str = "") -> None:
        self.code = code
        self.message = message
        self.command = command
        text = f"error {code}: {message}" if message else f"error {code}"
        if command:
            text += f' [command "{command}"]'
        super().__init__(text)


class PortOpenError(QuorvError):
    """100: the port could not be opened. ``device`` is the device path tried and ``reason``
    the system's reason, when the library knows them."""

    def __init__(self, code: int, message: str, command: str = "",
                 device: str = "", reason: str = "") -> None:
        super().__init__(code, message, command)
        self.device = device
        self.reason = reason
        if device or reason:
            self.args = (f"{self.args[0]} (device {device!r}: {reason})",)


class PortNotOpenError(QuorvError):
    """101: the port is not open (or was closed)."""


class NoResponseError(QuorvError):
    """102: the drive did not answer within the port's execute time-out."""


class IncorrectResponseError(QuorvError):
    """103: the reply was not what the command expects."""


class ChecksumError(QuorvError):
    """104: the reply's checksum does not match."""


class CommandEmptyError(QuorvError, ValueError):
    """105: an empty command text; a ValueError as well, as which the package refuses an
    empty command text itself before anything is sent."""


class InvalidArgumentError(QuorvError, ValueError):
    """106: the library refused an argument before sending anything (a command text with a CR
    inside, a real value that is NaN, infinite or has too long a number text). A ValueError as
    well, as the package's own argument checks raise."""


class DriveBusyError(QuorvError):
    """112: the drive answered "*" (busy)."""


class NodeQuarantinedError(QuorvError):
    """107: the node is set aside after time-outs in a row (SetNodeQuarantine); the call was
    refused at once, nothing was sent."""


class NodeAddressError(QuorvError):
    """113, 114: a node number or node-ID mapping was refused."""


class DriveRejectedError(QuorvError):
    """1..13: the drive rejected the command ("?" and a number); ``number`` is that number."""

    @property
    def number(self) -> int:
        """The drive's error number N of its reply "?N" (the code)."""
        return self.code


class LineError(DriveRejectedError):
    """10 "Comm port error.": the line failed (a device that has gone), or the drive reported
    a communication error."""


class LockTimeoutError(QuorvError):
    """1 with "Waiting for thread process time out.": another thread held the library's
    transaction lock for longer than 500 ms."""


def _class(name: str, where: str) -> Type[QuorvError]:
    cls = globals().get(name + "Error")
    if not (isinstance(cls, type) and issubclass(cls, QuorvError)):
        raise ImportError(f"quorv: the signature data gives {where} the exception class "
                          f"{name!r}, and the package has no {name}Error")
    return cls


#: The class of each result code, from the result table of the signature data.
_BY_CODE: Dict[int, Type[QuorvError]] = {
    row["code"]: _class(row["class"], f"result {row['code']}") for row in rows("results")}
#: The class of a failure recorded with one of the fixed texts in place of its code's message
#: (code 1 with the lock time-out's text is not the drive's code 1).
_BY_TEXT: Dict[Tuple[int, str], Type[QuorvError]] = {
    (row["code"], row["message"]): _class(row["class"], f"the text {row['name']}")
    for row in rows("result_texts")}


def error_class(code: int, message: str = "") -> Type[QuorvError]:
    """The class of the exception for a result code (and, for code 1, its message)."""
    by_text = _BY_TEXT.get((code, message))
    return by_text if by_text is not None else _BY_CODE.get(code, QuorvError)


#: The fixed message of each result code.
_MESSAGES: Dict[int, str] = {row["code"]: row["message"] for row in rows("results")}


def port_not_open(command: str) -> QuorvError:
    """The error of a call on a Line that is closed, raised without calling the library (its
    class and message are those of code 101)."""
    return make_error(101, _MESSAGES.get(101, ""), command)


def empty_command() -> QuorvError:
    """The error of an empty command text, refused before anything is sent: of the class and
    message of the library's own refusal (105)."""
    return make_error(105, _MESSAGES.get(105, ""), "")


def invalid_argument(command: str, detail: str) -> ValueError:
    """The error of an argument that the package refuses before sending anything: of the class
    of the library's own refusal of an argument (106, a ValueError as well), or a plain
    ValueError with a library whose result table has no such code."""
    cls = _BY_CODE.get(106)
    if cls is None or not issubclass(cls, ValueError):
        return ValueError(f"{command}: {detail}")
    e = cls(106, _MESSAGES.get(106, ""), command)
    e.args = (f"{e.args[0]}: {detail}",)
    return e


def make_error(code: int, message: str, command: str, *, device: Optional[str] = None,
               reason: Optional[str] = None) -> QuorvError:
    cls = error_class(code, message)
    if cls is PortOpenError:
        return PortOpenError(code, message, command, device or "", reason or "")
    return cls(code, message, command)
