"""The records of the library's header that the package hands to its users as typed values,
built from the records' rows of the signature data: NodeCounters, one field per field of
QuorvNodeCounters (checksumErrors -> checksum_errors), in the record's order.

Their typed form, ``_records.pyi``, is generated from the same rows by the build
(python/gen_typing.py).
"""
from __future__ import annotations

from typing import Any, Dict, List, NamedTuple, Tuple

from ._native import rows
from ._tables import snake


def _row(name: str) -> Dict[str, Any]:
    for row in rows("records"):
        if row["name"] == name:
            found: Dict[str, Any] = row
            return found
    raise ImportError(f"quorv: the signature data has no record {name}")


def _fields(name: str) -> List[Tuple[str, str, str]]:
    """(Python name, C name, description) of each field of the record, in order."""
    return [(snake(f["name"]), f["name"], f.get("doc", "")) for f in _row(name)["fields"]]


_COUNTER_FIELDS = _fields("QuorvNodeCounters")

# The functional form of NamedTuple takes the fields from the table's rows.
_make: Any = NamedTuple
NodeCounters = _make("NodeCounters", [(py, int) for py, _, _ in _COUNTER_FIELDS])
NodeCounters.__module__ = "quorv"
NodeCounters.__doc__ = (
    "What the port's transactions with one node came to (GetNodeCounters), a field per field "
    "of QuorvNodeCounters: " + _row("QuorvNodeCounters").get("doc", ""))
for _py, _c, _doc in _COUNTER_FIELDS:
    try:
        getattr(NodeCounters, _py).__doc__ = f"{_c}: {_doc}"
    except (AttributeError, TypeError):  # a Python whose field getters keep their own text
        pass


def node_counters(raw: Any) -> Any:
    """The NodeCounters of a QuorvNodeCounters structure that GetNodeCounters filled."""
    return NodeCounters(*(int(getattr(raw, c)) for _, c, _ in _COUNTER_FIELDS))
