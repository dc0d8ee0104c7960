"""The status and alarm codes as flags: one class per bit table of the signature data, one
member per bit (IsMotorEnabled -> MOTOR_ENABLED) and one property per bit named as its export
(``drive.status().IsMotorEnabled``).

The classes are built here from the tables when the package is imported; their typed form,
``_flags.pyi``, is generated from the same tables by the build (python/gen_typing.py), so a
type checker knows every member and property without either being typed by hand.
"""
from __future__ import annotations

import enum
from typing import Any, Callable, Dict, List, Type

from ._core import lib
from ._tables import _strip as strip_prefix, snake


class QuorvFlags(enum.IntFlag):
    """The base of the flag classes: an int that is also a set of named bits.

    ``str()`` gives the names of the bits that are set ("MOTOR_ENABLED|IN_POSITION"), "0" when
    none is, and a bit that the table does not name in hex ("MOTOR_ENABLED|0x8000").
    """

    def __str__(self) -> str:
        names: List[str] = []
        rest = int(self)
        for member in type(self):
            if member.value and member.value & rest == member.value:
                names.append(str(member.name))
                rest &= ~member.value
        if rest:
            names.append(hex(rest))
        return "|".join(names) or "0"

    def __format__(self, spec: str) -> str:
        # f"{drive.status()}" as str() gives it; a format spec ("{:04x}") formats the number.
        return str(self) if not spec else format(int(self), spec)


def _bit_property(export: str, bit: int) -> property:
    mask = 1 << bit

    def get(self: QuorvFlags) -> bool:
        return bool(int(self) & mask)
    get.__name__ = export
    return property(get, doc=f"True when the bit of {export} (bit {bit}) is set.")


def _flags(cls_name: str, table: str, prefix: str, doc: str) -> Type[QuorvFlags]:
    members: Dict[str, int] = {}
    bits: List[Any] = []
    for row in lib.data["status_bits"]:
        if row["table"] == table:
            members[snake(strip_prefix(prefix, row["name"])).upper()] = 1 << row["bit"]
            bits.append(row)
    make: Callable[..., Type[QuorvFlags]] = QuorvFlags  # the functional form of the enum
    flags = make(cls_name, members, module=__name__.rsplit(".", 1)[0])
    flags.__doc__ = doc
    for row in bits:
        if row["name"] in members or hasattr(flags, row["name"]):
            raise ImportError(f"quorv: {cls_name}.{row['name']} would be two things")
        setattr(flags, row["name"], _bit_property(row["name"], row["bit"]))
    return flags


#: The status code's bits ("SC"), named after their Is... exports (IsMoving -> MOVING).
StatusFlags = _flags("StatusFlags", "status", "Is",
                     "The bits of a drive's status code, one per Is... export of the status "
                     "table (IsMoving -> MOVING, IsMotorEnabled -> MOTOR_ENABLED), and a "
                     "property per bit named as its export (IsMoving).")
#: The alarm code's bits ("AL"), named after their IsInAlarm... exports.
AlarmFlags = _flags("AlarmFlags", "alarm", "IsInAlarm",
                    "The bits of a drive's alarm code, one per IsInAlarm... export "
                    "(IsInAlarmOverTemp -> OVER_TEMP), and a property per bit named as its "
                    "export.")
#: The bits of the channel 1 alarm code ("AL1").
Alarm1Flags = _flags("Alarm1Flags", "alarm1", "IsInAlarm",
                     "The bits of a drive's channel 1 alarm code, one per export of the "
                     "channel 1 alarm table, and a property per bit named as its export.")
