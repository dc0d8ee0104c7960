"""A drive's configuration as a file: saved from a drive, compared, loaded onto a drive.

    import quorv, quorv.config
    with quorv.Line("/dev/ttyUSB0") as line:
        axis = line.drive(3)
        axis.save_config("axis3.toml")              # every parameter of the drive, as TOML
        print(quorv.config.diff("axis3.toml", line.drive(2)))
        result = line.drive(4).load_config("axis3.toml", save=True)
        print(result.written, result.saved)

The file is the one ``quorvctl config save`` writes and ``quorvctl config load`` reads, byte for
byte (docs/reference/config-format.rst): a header, then per drive one parameter a line in the
order of the library's tables, by mnemonic, with the value as the drive gives it and the
export's name as a comment. The parameters are the rows of the package's signature data; a load
compares first, writes only what differs, reads each written value back and sends SA
(WriteSaveParameters) only when every value arrived. A load that stops halfway raises
LoadError, whose ``result`` says which values were written and which not.
"""
from __future__ import annotations

import os
import re
import time
import tomllib
from dataclasses import dataclass, field
from typing import (TYPE_CHECKING, Any, Dict, Iterable, List, NamedTuple, Optional, Tuple,
                    Union)

from . import _tables
from . import drive as _drive
from ._core import lib
from ._tables import Parameter
from .errors import QuorvError

if TYPE_CHECKING:
    from .drive import Drive

__all__ = [
    "FORMAT", "ConfigValue", "Entry", "DriveConfig", "Configuration", "Difference", "Change",
    "LoadResult", "LoadError", "ModelMismatchError", "FormatError", "dumps", "loads", "read",
    "write", "diff", "read_drive", "save_config", "load_config", "known_indexes",
]

#: The version of the file format that this module reads and writes.
FORMAT = 1

#: A value in a configuration: a whole number (byte, integer, flag), a real, an Omni I/O pair.
ConfigValue = Union[int, float, Tuple[int, int]]
PathLike = Union[str, "os.PathLike[str]"]

_HEAD = ("# A drive configuration of QuorvLib, written by quorvctl config save (TOML).\n"
         "# One parameter a line, as the drive gives it; quorvctl config load writes only the\n"
         "# values that differ from the drive's and reads each one back.\n")

# The time that the CR after the model byte takes to arrive at 1200 baud, the slowest rate:
# ReadModelNumber ends at the byte, and the CR would otherwise come in front of the next reply.
_MODEL_BYTE_TAIL = 0.02


class FormatError(ValueError):
    """A text that is no drive configuration (tomllib's own error for a text that is no TOML)."""


class ModelMismatchError(ValueError):
    """A file of another model of drive than the one it was to be loaded onto."""


# ---- The rows ------------------------------------------------------------------------------

def _in_configuration(row: Parameter) -> bool:
    # The immediate readings and the position counters are where the motor stands, not how
    # the drive is set up; SD reads as a byte but is written as a number and a letter.
    return row.kind not in ("reading", "direction") and row.mnemonic not in ("SP", "EP")


_ROWS: List[Parameter] = [row for row in _tables.PARAMETERS if row.kind != "reading"]
_ORDER: Dict[Parameter, int] = {row: position for position, row in enumerate(_ROWS)}
_CONFIG_ROWS: List[Parameter] = [row for row in _ROWS if _in_configuration(row)]
_BY_KEY: Dict[Tuple[str, bool], Parameter] = {}
for _row in _CONFIG_ROWS:
    _BY_KEY.setdefault((_row.key.upper(), _row.index is not None), _row)

# What is known of the models (the model byte): the indexes of their indexed parameters, and
# the plain parameters that their channels stand in place of. The same as quorvctl's.
_MODELS: Dict[int, Tuple[Dict[str, Tuple[int, int]], frozenset[str]]] = {
    ord("S"): ({"HA": (1, 3), "HL": (1, 3), "HV": (1, 3)}, frozenset()),
    ord("Z"): ({"AD": (1, 2), "FA": (1, 2), "FI": (1, 4), "MO": (1, 3), "AV": (1, 2),
                "JC": (1, 3), "HA": (1, 3), "HL": (1, 3), "HV": (1, 3)},
               frozenset({"AD", "FA", "FI", "MO", "AV", "JC"})),
}


def _read_only(row: Parameter) -> bool:
    return row.write is None


def _label(row: Parameter, index: Optional[int]) -> str:
    return row.key if index is None else f"{row.key}[{index}]"


def _order(row: Parameter, index: Optional[int]) -> Tuple[int, int]:
    return _ORDER[row], index or 0


# ---- The configuration -----------------------------------------------------------------------

@dataclass(frozen=True)
class Entry:
    """One parameter of a configuration: its table row, the index of an indexed one, the value."""
    row: Parameter
    index: Optional[int]
    value: ConfigValue

    @property
    def label(self) -> str:
        """The parameter's name in the file: "VE", "HV[1]", "AI/omni"."""
        return _label(self.row, self.index)


@dataclass
class DriveConfig:
    """One drive's configuration: where it came from, its identity, its parameters (written by
    a load, in the tables' order) and its read-only ones (compared, never written)."""
    node: int = 0
    model: int = 0
    revision: str = ""
    parameters: List[Entry] = field(default_factory=list)
    read_only: List[Entry] = field(default_factory=list)
    notes: List[str] = field(default_factory=list)  # comment lines above the parameters

    def values(self) -> Dict[str, ConfigValue]:
        """Every value by its label ({"VE": 2.5, "HV[1]": 3.5, "BR": 0})."""
        return {e.label: e.value for e in self.parameters + self.read_only}

    def __getitem__(self, label: str) -> ConfigValue:
        return self.values()[label]


@dataclass
class Configuration:
    """A file's content: the tool that wrote it, when (UTC), and one section per drive."""
    drives: List[DriveConfig] = field(default_factory=list)
    tool: str = ""
    saved: str = ""

    @property
    def drive(self) -> DriveConfig:
        """The drive of a file of one drive."""
        if len(self.drives) != 1:
            raise ValueError(f"the configuration holds {len(self.drives)} drives; pick one of .drives")
        return self.drives[0]

    def section(self, node: int) -> DriveConfig:
        """The drive of a one-drive file, or the section of a line's file for the node."""
        if len(self.drives) == 1:
            return self.drives[0]
        for d in self.drives:
            if d.node == node:
                return d
        raise KeyError(f"the configuration has no section of node {node}")

    def dumps(self) -> str:
        """The file's text (as quorvctl config save writes it)."""
        return dumps(self)


def _value_text(row: Parameter, value: ConfigValue) -> str:
    if isinstance(value, tuple):
        return f"[{value[0]}, {value[1]}]"
    if row.kind == "real":
        return f"{float(value):.3f}"
    return str(int(value))


def _same(row: Parameter, a: ConfigValue, b: ConfigValue) -> bool:
    """The same at the drive's precision (reals to three decimals)."""
    return _value_text(row, a) == _value_text(row, b)


def _model_text(model: int) -> str:
    return f"{model} ('{chr(model)}')" if 0x20 < model < 0x7F else str(model)


# ---- Writing -------------------------------------------------------------------------------

def _quoted(text: str) -> str:
    """A TOML basic string, as quorvctl writes it: quote and backslash escaped, and every
    character outside printable ASCII as \\u00XX of the drive's byte."""
    out = ['"']
    for byte in text.encode("latin-1", errors="replace"):
        c = chr(byte)
        if c in '"\\':
            out.append("\\" + c)
        elif byte < 0x20 or byte >= 0x7F:
            out.append(f"\\u{byte:04X}")
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def _key(label: str) -> str:
    return label if re.fullmatch(r"[A-Za-z0-9_-]+", label) else f'"{label}"'


def _bare(export: str) -> str:
    for prefix in ("Read", "Write"):
        if export.startswith(prefix):
            return export[len(prefix):]
    return export


def _sorted(entries: Iterable[Entry]) -> List[Entry]:
    return sorted(entries, key=lambda e: _order(e.row, e.index))


def dumps(configuration: Configuration) -> str:
    """The text of a configuration; the same configuration always gives the same bytes, and
    the bytes quorvctl config save gives."""
    out = [_HEAD, f"format = {FORMAT}\n", f"tool = {_quoted(configuration.tool)}\n",
           f"saved = {_quoted(configuration.saved)}\n"]
    for d in configuration.drives:
        out.append(f"\n[[drive]]\nnode = {d.node}\nmodel = {d.model}")
        if 0x20 < d.model < 0x7F:
            out.append(f"  # '{chr(d.model)}'")
        out.append(f"\nrevision = {_quoted(d.revision)}\n")
        sections: List[Tuple[str, List[Entry], List[str]]] = [
            ("parameters", d.parameters, d.notes), ("read_only", d.read_only, [])]
        for name, entries, notes in sections:
            out.append(f"\n[drive.{name}]\n")
            out.extend(f"# {note}\n" for note in notes)
            for e in _sorted(entries):
                out.append(f"{_key(e.label)} = {_value_text(e.row, e.value)}  # {_bare(e.row.read)}\n")
    return "".join(out)


def write(configuration: Configuration, path: PathLike) -> None:
    """Writes the file whole or not at all (PATH.part, then renamed), as quorvctl does."""
    path = os.fspath(path)
    temporary = path + ".part"
    try:
        with open(temporary, "w", encoding="ascii", newline="\n") as f:
            f.write(dumps(configuration))
        os.replace(temporary, path)
    except BaseException:
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise


# ---- Reading -------------------------------------------------------------------------------

_NAME = re.compile(r"([A-Za-z]+(?:/omni)?)(?:\[(-?\d+)\])?", re.IGNORECASE)
_RANGES = {"byte": (0, 255), "flag": (0, 1), "int": (-2**31, 2**31 - 1)}


def _find(key: str) -> Tuple[Parameter, Optional[int]]:
    m = _NAME.fullmatch(key)
    if m is None:
        raise FormatError(f"{key!r} is no parameter name (as VE, \"HV[1]\", \"AI/omni\")")
    index = None if m.group(2) is None else int(m.group(2))
    row = _BY_KEY.get((m.group(1).upper(), index is not None))
    if row is None:
        plain = m.group(1).upper()
        if any(r.key.upper() == plain for r in _ROWS):
            if (plain, index is None) in _BY_KEY:
                raise FormatError(f"{key} takes no index" if index is not None else f"{key} needs an index")
            raise FormatError(f"{key} is no part of a configuration")
        raise FormatError(f"no drive parameter {key!r}{_tables.suggest(m.group(1))}")
    if index is not None and row.index == "u8" and not 0 <= index <= 255:
        raise FormatError(f"{key}: the index is 0 to 255")
    return row, index


def _parameter_value(label: str, row: Parameter, raw: object) -> ConfigValue:
    if row.kind == "real":
        if isinstance(raw, bool) or not isinstance(raw, (int, float)):
            raise FormatError(f"{label} takes a number, not {raw!r}")
        return float(raw)
    if row.kind == "omni":
        items: List[object] = list(raw) if isinstance(raw, list) else []
        pair = [v for v in items if isinstance(v, int) and not isinstance(v, bool) and 0 <= v <= 255]
        if len(items) != 2 or len(pair) != 2:
            raise FormatError(f"{label} takes two whole numbers [FIRST, SECOND] of 0 to 255, not {raw!r}")
        return (pair[0], pair[1])
    if isinstance(raw, bool) or not isinstance(raw, int):
        raise FormatError(f"{label} takes a whole number, not {raw!r}")
    low, high = _RANGES.get(row.kind, _RANGES["int"])
    if not low <= raw <= high:
        raise FormatError(f"{label}: {raw} is out of range ({low} to {high})")
    return raw


def _whole(where: str, raw: object, low: int, high: int) -> int:
    if isinstance(raw, bool) or not isinstance(raw, int) or not low <= raw <= high:
        raise FormatError(f"{where} takes a whole number of {low} to {high}, not {raw!r}")
    return raw


def _text(where: str, raw: object) -> str:
    if not isinstance(raw, str):
        raise FormatError(f"{where} takes a text, not {raw!r}")
    return raw


def _drive_section(number: int, raw: object) -> DriveConfig:
    where = f"drive {number}"
    if not isinstance(raw, dict):
        raise FormatError(f"{where} is no table")
    unknown = set(raw) - {"node", "model", "revision", "parameters", "read_only"}
    if unknown:
        raise FormatError(f"unknown key {sorted(unknown)[0]!r} of {where} (node, model, revision, "
                          f"parameters, read_only)")
    if "model" not in raw:
        raise FormatError(f"{where} has no model")
    d = DriveConfig(node=_whole(f"{where}: node", raw.get("node", 0), 0, 255),
                    model=_whole(f"{where}: model", raw["model"], 0, 255),
                    revision=_text(f"{where}: revision", raw.get("revision", "")))
    seen: Dict[Tuple[int, int], str] = {}
    for section, read_only in (("parameters", False), ("read_only", True)):
        table = raw.get(section, {})
        if not isinstance(table, dict):
            raise FormatError(f"{where}: {section} is no table")
        for key, value in table.items():
            row, index = _find(key)
            label = _label(row, index)
            if _read_only(row) != read_only:
                raise FormatError(f"{label} can be written: it belongs under [drive.parameters]" if read_only
                                  else f"{label} is read-only: it belongs under [drive.read_only]")
            if _order(row, index) in seen:
                raise FormatError(f"{label} is given twice (as {seen[_order(row, index)]!r} and {key!r})")
            seen[_order(row, index)] = key
            entry = Entry(row, index, _parameter_value(label, row, value))
            (d.read_only if read_only else d.parameters).append(entry)
    d.parameters = _sorted(d.parameters)
    d.read_only = _sorted(d.read_only)
    return d


def loads(text: Union[str, bytes]) -> Configuration:
    """Reads a configuration's text (through tomllib); FormatError for one that is no drive
    configuration, tomllib.TOMLDecodeError for a text that is no TOML."""
    if isinstance(text, bytes):
        text = text.decode("utf-8")
    document: Dict[str, Any] = tomllib.loads(text)
    unknown = set(document) - {"format", "tool", "saved", "drive"}
    if unknown:
        raise FormatError(f"unknown key {sorted(unknown)[0]!r} in the header (format, tool, saved)")
    if document.get("format") != FORMAT:
        raise FormatError(f"no 'format = {FORMAT}': not a drive configuration of this version")
    drives = document.get("drive")
    if not isinstance(drives, list) or not drives:
        raise FormatError("no [[drive]] section: the file holds no drive")
    return Configuration(drives=[_drive_section(i + 1, d) for i, d in enumerate(drives)],
                         tool=_text("tool", document.get("tool")),
                         saved=_text("saved", document.get("saved")))


def read(path: PathLike) -> Configuration:
    """Reads a configuration file."""
    with open(path, "rb") as f:
        return loads(f.read())


# ---- Comparing -----------------------------------------------------------------------------

class Difference(NamedTuple):
    """A value that two drive configurations do not share: the parameter's label (or "model",
    "revision"), each side's value (None where that side has none), and whether it is read-only."""
    label: str
    a: Optional[Union[ConfigValue, str]]
    b: Optional[Union[ConfigValue, str]]
    read_only: bool = False


Comparable = Union[Configuration, DriveConfig, PathLike, "Drive"]


def _as_drive_config(x: Comparable, node: Optional[int]) -> DriveConfig:
    if isinstance(x, DriveConfig):
        return x
    if isinstance(x, Configuration):
        return x.section(node) if node is not None else x.drive
    if isinstance(x, (str, os.PathLike)):
        return _as_drive_config(read(x), node)
    return read_drive(x)


def diff(a: Comparable, b: Comparable) -> List[Difference]:
    """The values that differ between two configurations, in the tables' order; each side a
    Configuration, a DriveConfig, a file's path or a quorv.Drive (read now). The node and the
    time say where and when a file was made and are not compared. Against a drive, a line's
    file gives the section of that drive's node."""
    node_a = getattr(a, "node", None) if not isinstance(a, (Configuration, DriveConfig, str, os.PathLike)) else None
    node_b = getattr(b, "node", None) if not isinstance(b, (Configuration, DriveConfig, str, os.PathLike)) else None
    da = _as_drive_config(a, node_b)
    db = _as_drive_config(b, node_a)
    out: List[Difference] = []
    if da.model != db.model:
        out.append(Difference("model", da.model, db.model))
    if da.revision != db.revision:
        out.append(Difference("revision", da.revision, db.revision))
    sides: Dict[Tuple[int, int], List[Optional[Entry]]] = {}
    for e in da.parameters + da.read_only:
        sides.setdefault(_order(e.row, e.index), [None, None])[0] = e
    for e in db.parameters + db.read_only:
        sides.setdefault(_order(e.row, e.index), [None, None])[1] = e
    for _, (ea, eb) in sorted(sides.items()):
        if ea is not None and eb is not None and _same(ea.row, ea.value, eb.value):
            continue
        anyone = ea if ea is not None else eb
        assert anyone is not None
        out.append(Difference(anyone.label, None if ea is None else ea.value,
                              None if eb is None else eb.value, _read_only(anyone.row)))
    return out


# ---- A drive -------------------------------------------------------------------------------

def _refused(e: QuorvError) -> bool:
    # "?N" from the drive: the parameter is not on it, or the value is not one it takes. Code
    # 10 is also the library's for a line that failed, so it is no refusal.
    return 1 <= e.code <= 13 and e.code != 10


def _read_value(drive: "Drive", row: Parameter, index: Optional[int]) -> Optional[ConfigValue]:
    """The parameter's value, None when the drive refuses to read it."""
    try:
        value: Any = _drive._read_row(drive, row, index)
    except QuorvError as e:
        if _refused(e):
            return None
        raise
    if isinstance(value, tuple):
        return (int(value[0]), int(value[1]))
    if row.kind == "real":
        return float(value)
    return int(value)


def _not_on_model(model: int, row: Parameter, index: Optional[int]) -> bool:
    """Whether a drive of the model, where its indexes are known, has no such value: an indexed
    entry at an index the model has not, or a plain one its channels replace. It is never sent,
    not even as a read: to a drive without the channels "AD1" is the write of AD = 1."""
    known = _MODELS.get(model)
    if known is None:
        return False
    if index is None:
        return row.mnemonic in known[1]
    span = known[0].get(row.mnemonic)
    return span is None or not span[0] <= index <= span[1]


def _current(drive: "Drive", model: int, e: Entry) -> Optional[ConfigValue]:
    """The value a load compares with: None for an entry a drive of the model has not."""
    return None if _not_on_model(model, e.row, e.index) else _read_value(drive, e.row, e.index)


def known_indexes(model: int) -> Optional[List[Tuple[Parameter, int]]]:
    """The indexed parameters, at their indexes, that a drive of the model has, where they are
    known (the simulator's stepper and servo); None for a model whose indexes are not known."""
    known = _MODELS.get(model)
    if known is None:
        return None
    out: List[Tuple[Parameter, int]] = []
    for row in _CONFIG_ROWS:
        if row.index is None or row.mnemonic not in known[0]:
            continue
        first, last = known[0][row.mnemonic]
        out.extend((row, i) for i in range(first, last + 1))
    return out


def read_identity(drive: "Drive") -> Tuple[int, str]:
    """The drive's model byte and revision text (ReadModelRevision first, then ReadModelNumber,
    whose trailing CR is given its time on the wire before the next command)."""
    revision = str(drive.call("ReadModelRevision"))
    model = int(drive.call("ReadModelNumber"))
    time.sleep(_MODEL_BYTE_TAIL)
    return model, revision


def read_drive(drive: "Drive", asked: Optional[DriveConfig] = None) -> DriveConfig:
    """Reads the drive's configuration: its identity and every parameter of a configuration
    that it has (one it refuses to read is left out), the indexed ones at the model's indexes
    or, for a model whose indexes are not known, at those of asked."""
    model, revision = read_identity(drive)
    d = DriveConfig(node=drive.node, model=model, revision=revision)
    known = _MODELS.get(model)
    replaced = known[1] if known is not None else frozenset()
    refs: List[Tuple[Parameter, Optional[int]]] = [
        (row, None) for row in _CONFIG_ROWS
        if row.index is None and row.kind != "omni" and row.mnemonic not in replaced]
    indexes = known_indexes(model)
    if indexes is not None:
        refs.extend(indexes)
    else:
        if asked is not None:
            refs.extend((e.row, e.index) for e in asked.parameters
                        if e.index is not None or e.row.kind == "omni")
        d.notes = [f"The indexes of model {_model_text(model)} are not known: its indexed parameters "
                   f"and Omni I/O pairs",
                   'are those this file names (as "HV[1]" = 0.000): add them and save again into it.']
    for row, index in refs:
        value = _read_value(drive, row, index)
        if value is not None:
            (d.read_only if _read_only(row) else d.parameters).append(Entry(row, index, value))
    return d


def _now() -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def _tool() -> str:
    return f"quorv (Python) {lib.data.get('version', '0')}"


def save_config(drive: "Drive", path: Optional[PathLike] = None) -> Configuration:
    """The drive's configuration (read now); with path also written into that file (a file
    already there, of a model whose indexes are not known, gives the indexes to read)."""
    asked: Optional[DriveConfig] = None
    if path is not None and os.path.exists(path):
        try:
            asked = read(path).section(drive.node)
        except (ValueError, KeyError, OSError):
            asked = None
    configuration = Configuration(drives=[read_drive(drive, asked)], tool=_tool(), saved=_now())
    if path is not None:
        write(configuration, path)
    return configuration


# ---- Loading -------------------------------------------------------------------------------

class Change(NamedTuple):
    """A value that a load writes: the file's value and the drive's before the load."""
    label: str
    before: ConfigValue
    value: ConfigValue


@dataclass
class LoadResult:
    """What a load did. ``changes`` are the values that differed (what a dry run would
    write); ``written`` those written and read back equal; ``stopped`` the value being
    written when the load stopped (``why``: "refused", "no answer", "read back failed",
    "read back differs"; ``failure`` the error); ``not_written`` the values never sent after
    it. ``saved``: SA sent and accepted."""
    node: int
    changes: List[Change] = field(default_factory=list)
    unchanged: int = 0
    missing: List[str] = field(default_factory=list)  # the file's parameters the drive has not
    read_only: List[Difference] = field(default_factory=list)  # read-only values that differ
    dry_run: bool = False
    written: List[Change] = field(default_factory=list)
    stopped: Optional[Change] = None
    why: str = ""
    failure: str = ""
    not_written: List[Change] = field(default_factory=list)
    saved: bool = False
    save_failure: str = ""

    @property
    def complete(self) -> bool:
        """Every value that differed was written and read back equal."""
        return not self.why

    @property
    def stopped_value_sent(self) -> bool:
        """Whether the stopped value is (or may be) on the drive now."""
        return self.why in ("no answer", "read back failed", "read back differs")

    def report(self) -> str:
        """What happened, in words."""
        lines = [f"node {self.node}: {len(self.changes)} of {len(self.changes) + self.unchanged} values differ"]
        if self.dry_run:
            lines += [f"  would write {c.label} {c.before!r} -> {c.value!r}" for c in self.changes]
            return "\n".join(lines)
        lines += [f"  written {c.label} {c.before!r} -> {c.value!r}" for c in self.written]
        if self.stopped is not None:
            state = "sent, may be on the drive" if self.stopped_value_sent else "not on the drive"
            lines.append(f"  stopped at {self.stopped.label} ({self.why}: {self.failure}; {state})")
        lines += [f"  not written {c.label} (stays {c.before!r})" for c in self.not_written]
        if self.why:
            lines.append("  no SA was sent: the drive's saved settings are as they were, "
                         "a power cycle brings them back")
        elif self.saved:
            lines.append("  saved (SA)")
        elif self.save_failure:
            lines.append(f"  SA failed: {self.save_failure}")
        return "\n".join(lines)


class LoadError(Exception):
    """A load that stopped halfway, or whose SA failed: ``result`` (a LoadResult) says which
    values were written and which not. The drive's error is the __cause__."""

    def __init__(self, result: LoadResult) -> None:
        super().__init__(result.report())
        self.result = result


def load_config(drive: "Drive", config_or_path: Union[Configuration, DriveConfig, PathLike],
                dry_run: bool = False, save: bool = False, any_model: bool = False) -> LoadResult:
    """Loads a configuration onto the drive: reads every value of the file from the drive
    first (but those a drive of its model has not, such as a channel of a model without
    channels: missing, never sent), writes only those that differ, in the tables' order, reads each back and compares it
    at the drive's precision; with save, sends SA once every value matched. dry_run sends only
    reads. A file of another model raises ModelMismatchError before anything is written (unless
    any_model). A value refused, unanswered or read back otherwise stops the load there: no SA,
    and LoadError with the result."""
    if isinstance(config_or_path, DriveConfig):
        file = config_or_path
    elif isinstance(config_or_path, Configuration):
        file = config_or_path.section(drive.node)
    else:
        file = read(config_or_path).section(drive.node)

    model, revision = read_identity(drive)
    if model != file.model and not any_model:
        raise ModelMismatchError(
            f"the file's drive is model {_model_text(file.model)} (revision {file.revision}), node "
            f"{drive.node} is model {_model_text(model)} (revision {revision}); any_model=True "
            f"loads it all the same")

    result = LoadResult(node=drive.node, dry_run=dry_run)
    planned: List[Entry] = []
    for e in file.parameters:
        current = _current(drive, model, e)
        if current is None:
            result.missing.append(e.label)
        elif _same(e.row, current, e.value):
            result.unchanged += 1
        else:
            result.changes.append(Change(e.label, current, e.value))
            planned.append(e)
    for e in file.read_only:
        current = _current(drive, model, e)
        if current is not None and not _same(e.row, current, e.value):
            result.read_only.append(Difference(e.label, e.value, current, True))
    if dry_run:
        return result

    cause: Optional[BaseException] = None
    for i, (e, change) in enumerate(zip(planned, result.changes)):
        try:
            _drive._write_row(drive, e.row, e.value, e.index)
        except QuorvError as error:
            result.why = "refused" if _refused(error) else "no answer"
            result.failure = str(error)
            cause = error
        else:
            try:
                back = _read_value(drive, e.row, e.index)
            except QuorvError as error:
                back, cause = None, error
                result.failure = str(error)
            if back is None:
                result.why = "read back failed"
                result.failure = result.failure or "the drive refused to read it back"
            elif not _same(e.row, back, e.value):
                result.why = "read back differs"
                result.failure = f"read back {_value_text(e.row, back)}"
        if result.why:
            result.stopped = change
            result.not_written = result.changes[i + 1:]
            break
        result.written.append(change)
    if result.complete and save:
        try:
            drive.call("WriteSaveParameters")
            result.saved = True
        except QuorvError as error:
            result.save_failure = str(error)
            cause = error
    if not result.complete or result.save_failure:
        raise LoadError(result) from cause
    return result
