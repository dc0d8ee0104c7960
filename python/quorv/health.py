"""Lines that run unattended: the settings of a port's read retries, quarantine and reopening,
the counters per node, and one query to many nodes (QueryNodes) with its value texts decoded
the way the tables say.

Everything here runs on the caller's thread, inside the library's calls; nothing starts a
thread. The decoding takes the form of each reply from the signature data: a status query's
table of bits (``SC`` -> StatusFlags), an immediate reading's kind and scale (a counter is a
32-bit hex pattern in two's complement, a scaled reading a signed 16-bit hex value times its
scale), a parameter's kind and number base.
"""
from __future__ import annotations

import ctypes
import re
from typing import TYPE_CHECKING, Any, Dict, Iterable, List, NamedTuple, Optional, Tuple, Union

from . import _native, _tables
from ._core import convert, failure, lib
from ._flags import Alarm1Flags, AlarmFlags, QuorvFlags, StatusFlags
from ._records import NodeCounters, node_counters
from .errors import invalid_argument

if TYPE_CHECKING:
    from .line import Line

#: A value that query_nodes() decodes: flags of a status query, an int of a counter or an
#: integer parameter, a float of a scaled reading or a real parameter, a bool of a flag
#: parameter, the text itself where the tables give no number (Omni I/O, direction).
Decoded = Union[QuorvFlags, int, float, bool, str]

#: The largest number of nodes that one QueryNodes call takes.
MAX_NODES = 255


class Quarantine(NamedTuple):
    """The quarantine of silent nodes (SetNodeQuarantine): a node is set aside after
    after_timeouts time-outs in a row, and one of its calls is sent every probe_interval_ms
    milliseconds as the probe; any verified answer lifts it."""
    after_timeouts: int
    probe_interval_ms: int


class NodeReply(NamedTuple):
    """One node's part of Line.query_nodes(): the node, the code its transaction ended with (0:
    it answered with a value; 107: it is quarantined; 102: silent), the value text after the
    reply key and that text decoded (None when the node did not answer)."""
    node: int
    code: int
    value: str
    decoded: Optional[Decoded]

    @property
    def answered(self) -> bool:
        """True when the node answered with a value (code 0)."""
        return self.code == 0


def quarantine_setting(value: Union[None, Quarantine, Tuple[int, int]]) -> Tuple[int, int]:
    """(afterTimeouts, probeIntervalMs) as SetNodeQuarantine takes them: None is off (0, 0)."""
    if value is None:
        return 0, 0
    try:
        after, interval = value
    except (TypeError, ValueError):
        raise TypeError("quarantine must be None or a pair (after_timeouts, "
                        f"probe_interval_ms), not {value!r}") from None
    return (convert("int", after, "quarantine: after_timeouts"),
            convert("int", interval, "quarantine: probe_interval_ms"))


# -- decoding ------------------------------------------------------------------------------

_STATUS_FLAGS = {"status": StatusFlags, "alarm": AlarmFlags, "alarm1": Alarm1Flags}
#: The flag class of each status query's command ("SC", "AL", "AL1"), from the signature data.
STATUS_QUERIES: Dict[str, Any] = {row["command"]: _STATUS_FLAGS[row["table"]]
                                  for row in _native.rows("status_queries")}
_IMMEDIATE = _native.rows("immediate")


def _signed(value: int, bits: int) -> int:
    value &= (1 << bits) - 1
    return value - (1 << bits) if value >> (bits - 1) else value


def _integer(text: str, base: int) -> int:
    """An integer as the library reads it (strtol): base 0 takes 0x.. as hexadecimal and 0.. as
    octal."""
    if base != 0:
        return int(text, base)
    digits, sign = text.strip(), ""
    if digits[:1] in ("+", "-"):
        sign, digits = digits[0], digits[1:]
    if digits[:2].lower() == "0x":
        return int(sign + digits[2:], 16)
    if len(digits) > 1 and digits[0] == "0":
        return int(sign + digits[1:], 8)
    return int(sign + digits, 10)


def _immediate_row(command: str) -> Optional[Dict[str, Any]]:
    for row in _IMMEDIATE:
        if not row["channel"] and row["command"] == command:
            return row
    for row in _IMMEDIATE:  # a channel's reading: the command followed by the channel number
        if row["channel"] and re.fullmatch(re.escape(row["command"]) + r"\d+", command):
            return row
    return None


def _parameter_row(command: str) -> Optional[Dict[str, Any]]:
    for row in lib.data["parameters"]:
        if row["mnemonic"] == command and row["index"] is None and row["kind"] != "omni":
            return dict(row)
    return None


def decode(command: str, text: str) -> Decoded:
    """The value text of a reply to command (a read of the tables, as QueryNodes takes it)
    decoded as the tables say; the text itself for a command the tables give no number for
    or a text that is no such number."""
    command = command.upper()
    try:
        flags = STATUS_QUERIES.get(command)
        if flags is not None:
            result: Decoded = flags(int(text, 16))
            return result
        immediate = _immediate_row(command)
        if immediate is not None:
            if immediate["kind"] == "int":  # a counter: 32-bit two's complement
                return _signed(int(text, 16), 32)
            return _signed(int(text, 16), 16) * float(immediate["scale"])
        parameter = _parameter_row(command)
        if parameter is not None:
            kind = parameter["kind"]
            if kind in ("byte", "int", "direction"):
                return _integer(text, parameter["base"])
            if kind == "flag":
                return _integer(text, parameter["base"]) != 0
            if kind == "real":
                return float(text)
    except ValueError:
        pass
    return text


# A code that no transaction records: a reply that still holds it was not filled in.
_UNTOUCHED = -1


# -- the calls -----------------------------------------------------------------------------

def query_nodes(line: "Line", command: str, nodes: Iterable[int]) -> List[NodeReply]:
    """QueryNodes on the line: the same query to each node in turn (see Line.query_nodes)."""
    from .line import command_text
    command = command_text(command)
    wanted = [convert("int", n, "QueryNodes: node") for n in nodes]
    if len(wanted) > MAX_NODES:
        raise invalid_argument("QueryNodes", f"{len(wanted)} nodes ({MAX_NODES} at most)")
    if not wanted:
        return []
    record: Any = _native.RECORDS["QuorvNodeReply"]
    replies = (record * len(wanted))()
    for r in replies:
        r.code = _UNTOUCHED
    array = (ctypes.c_int * len(wanted))(*wanted)
    answered: int = line._call("QueryNodes", array, len(wanted), command, replies,
                               command=command)
    if answered == 0 and replies[0].code == _UNTOUCHED:
        # Refused before anything was sent (not a read of the tables, a node out of range, a
        # closed port): the replies are as they were, the record says why.
        raise failure("QueryNodes", 0)
    result: List[NodeReply] = []
    for r in replies:
        value = bytes(r.value).split(b"\0", 1)[0].decode("latin-1")
        result.append(NodeReply(r.node, r.code, value,
                                decode(command, value) if r.code == 0 else None))
    return result


def counters(line: "Line", node: int) -> NodeCounters:
    """The counters of one node of the line (GetNodeCounters)."""
    return node_counters(line._call("GetNodeCounters", node))
