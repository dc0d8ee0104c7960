"""The drive parameters and immediate readings of the signature data, indexed the ways the
package looks them up (the flag types of the status tables are in _flags)."""
from __future__ import annotations

import re
from typing import Dict, List, NamedTuple, Optional, Tuple

from ._core import lib


def snake(name: str) -> str:
    """AccelerationRate -> acceleration_rate, AlarmResetInputOmniIO -> alarm_reset_input_omni_io."""
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", name)
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", s)
    return s.lower()


def _strip(prefix: str, name: str) -> str:
    return name[len(prefix):] if name.startswith(prefix) else name


class Parameter(NamedTuple):
    """A drive parameter: its mnemonic, read and write exports, value kind, index type."""
    mnemonic: str
    read: str
    write: Optional[str]
    kind: str            # byte, int, flag, real, omni, direction; "reading" for immediate
    # None, "u8" or "i32"; "channel" for a reading of a channel. The field takes the place of
    # tuple.index, which a row has no use for.
    index: Optional[str]  # type: ignore[assignment]
    attribute: str

    @property
    def key(self) -> str:
        """The name that read() and write() take for this row."""
        if self.kind == "omni":
            return self.mnemonic + "/omni"
        return self.mnemonic


PARAMETERS: List[Parameter] = []
for _row in lib.data["parameters"]:
    PARAMETERS.append(Parameter(_row["mnemonic"], _row["read"], _row["write"], _row["kind"],
                                _row["index"], snake(_strip("Read", _row["read"]))))
for _row in lib.data["immediate"]:
    PARAMETERS.append(Parameter(_row["command"], _row["name"], None, "reading",
                                "channel" if _row["channel"] else None,
                                snake(_strip("Read", _row["name"]))))

BY_EXPORT: Dict[str, Parameter] = {}
BY_KEY: Dict[Tuple[str, bool], Parameter] = {}  # (key, indexed)
for _p in PARAMETERS:
    BY_EXPORT[_p.read] = _p
    if _p.write:
        BY_EXPORT[_p.write] = _p
    BY_KEY.setdefault((_p.key.upper(), _p.index is not None), _p)


def _distance(a: str, b: str) -> int:
    """Optimal string alignment distance of a and b, ignoring case (as quorvctl counts it)."""
    a, b = a.lower(), b.lower()
    before = [0] * (len(b) + 1)
    previous = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        current = [i] + [0] * len(b)
        for j in range(1, len(b) + 1):
            cost = 0 if a[i - 1] == b[j - 1] else 1
            current[j] = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost)
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                current[j] = min(current[j], before[j - 2] + 1)
        before, previous = previous, current
    return previous[len(b)]


def close_matches(word: str, candidates: List[str], limit: int = 6) -> List[str]:
    """The candidates closest to word, best first: within an edit distance that grows with the
    length of the word, then those that contain it (from three characters on)."""
    allowed = max(1, len(word) // 3)
    lower = word.lower()
    scored = []
    for order, candidate in enumerate(candidates):
        distance = _distance(word, candidate)
        if distance > allowed:
            if len(word) < 3 or lower not in candidate.lower():
                continue
            distance = allowed + 1
        prefix = candidate.lower().startswith(lower)
        scored.append((distance, not prefix, abs(len(candidate) - len(word)), order, candidate))
    result: List[str] = []
    for *_, candidate in sorted(scored):
        if candidate not in result:
            result.append(candidate)
        if len(result) == limit:
            break
    return result


def _names() -> List[Tuple[str, Parameter]]:
    named = []
    for p in PARAMETERS:
        named.append((p.key, p))
        named.append((p.read, p))
        named.append((_strip("Read", p.read), p))
        if p.write:
            named.append((p.write, p))
    return named


_NAMED = _names()


def suggest(name: str) -> str:
    """"; did you mean VE (ReadVelocity), ...?" for a name that no row has, or ""."""
    rows: List[Parameter] = []
    for match in close_matches(name, [n for n, _ in _NAMED], 24):
        for candidate, row in _NAMED:
            if candidate == match and row not in rows and len(rows) < 6:
                rows.append(row)
    if not rows:
        return ""
    return "; did you mean " + ", ".join(f"{r.key} ({r.read})" for r in rows) + "?"


def find(name: str, indexed: bool) -> Parameter:
    """The row that a mnemonic ("VE", "HV" with an index, "AI/omni", "IP") or an export name
    ("ReadVelocity") names."""
    if not isinstance(name, str):
        raise TypeError(f"a parameter name must be str, not {type(name).__name__}")
    if name in BY_EXPORT:
        return BY_EXPORT[name]
    key = name.upper()
    row = BY_KEY.get((key, indexed))
    if row is not None:
        return row
    other = BY_KEY.get((key, not indexed))
    if other is not None:
        if indexed:
            raise TypeError(f"{name} takes no index")
        raise TypeError(f"{name} needs an index")
    raise KeyError(f"no drive parameter or reading {name!r}{suggest(name)}")
