"""Writes the typed forms of what the package builds from the tables when it is imported:
quorv/_flags.pyi (the flag classes, a member and a property per status or alarm bit),
quorv/_attributes.pyi (a property per drive parameter and reading, typed from its exports'
signatures), quorv/_exports.pyi (quorv.lib's method per export, typed as its ctypes
declaration takes it) and quorv/_records.pyi (the records handed to users, a field per field
of their record row), from the signature data. Run by the build; nothing in them is typed by
hand.

    gen_typing.py EXPORTS_JSON OUT_DIR
"""
import json
import keyword
import re
import sys
from pathlib import Path

# The Python type of a C type of the signature data: an output (the pointer's cell) and an input.
PY_TYPES = {"int": "int", "unsigned char": "int", "char": "str", "double": "float"}

FLAG_TABLES = (  # (class, table, prefix of the export names the members drop)
    ("StatusFlags", "status", "Is"),
    ("AlarmFlags", "alarm", "IsInAlarm"),
    ("Alarm1Flags", "alarm1", "IsInAlarm"),
)


def snake(name):
    # As quorv._tables.snake: AccelerationRate -> acceleration_rate.
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", name)
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", s)
    return s.lower()


def strip(prefix, name):
    return name[len(prefix):] if name.startswith(prefix) else name


def one_or_tuple(types):
    return types[0] if len(types) == 1 else "Tuple[" + ", ".join(types) + "]"


def flags_stub(data):
    lines = ['"""The flag classes of the status tables (generated from the signature data)."""',
             "import enum", "", "",
             "class QuorvFlags(enum.IntFlag):",
             "    def __str__(self) -> str: ...",
             "    def __format__(self, spec: str) -> str: ...", ""]
    for cls, table, prefix in FLAG_TABLES:
        rows = [r for r in data["status_bits"] if r["table"] == table]
        lines += ["", f"class {cls}(QuorvFlags):"]
        if not rows:
            lines.append("    ...")
        seen = set()
        for r in rows:
            member = snake(strip(prefix, r["name"])).upper()
            if member not in seen:
                seen.add(member)
                lines.append(f"    {member} = {1 << r['bit']}")
        for r in rows:
            lines += ["    @property", f"    def {r['name']}(self) -> bool: ..."]
        lines.append("")
    return "\n".join(lines)


def attribute_rows(data):
    """(attribute, read export, write export or None, kind, indexed) per row, as the package
    names them (quorv._tables.PARAMETERS)."""
    for r in data["parameters"]:
        yield (snake(strip("Read", r["read"])), r["read"], r["write"], r["kind"],
               r["index"] is not None)
    for r in data["immediate"]:
        yield snake(strip("Read", r["name"])), r["name"], None, "reading", r["channel"]


def attributes_stub(data):
    functions = {f["name"]: f for f in data["functions"]}
    lines = ['"""The drive parameters and readings as typed properties (generated from the '
             'signature data)."""',
             "from typing import NoReturn, Tuple", "", "from .drive import Indexed", "", "",
             "class DriveParameters:"]
    for attribute, read, write, kind, indexed in attribute_rows(data):
        outs = [PY_TYPES[p["type"][:-1]] for p in functions[read]["params"]
                if p["role"] == "out"]
        got = "bool" if kind == "flag" else one_or_tuple(outs)
        taken = None
        if write:
            ins = [PY_TYPES[p["type"]] for p in functions[write]["params"] if p["role"] == "in"]
            ins = ins[2 + (1 if indexed else 0):]  # port, node and the index go first
            taken = "bool" if kind == "flag" else one_or_tuple(ins)
        if indexed:
            lines += ["    @property",
                      f"    def {attribute}(self) -> Indexed[{got}, {taken or 'NoReturn'}]: ..."]
            continue
        lines += ["    @property", f"    def {attribute}(self) -> {got}: ..."]
        if taken:
            lines += [f"    @{attribute}.setter",
                      f"    def {attribute}(self, value: {taken}) -> None: ..."]
    return "\n".join(lines) + "\n"


# The Python type that a ctypes declaration takes for an input of a C type; any other role or
# type (pointers, arrays, callbacks, contexts) is Any.
CTYPES_IN = {"int": "int", "unsigned char": "int", "char": "bytes", "double": "float",
             "const char*": "Optional[bytes]"}
RESULTS = {"int": "int", "void": "None"}


def exports_stub(data):
    lines = ['"""quorv.lib\'s exports as typed methods (generated from the signature data)."""',
             "from typing import Any, Optional", "", "", "class Exports:"]
    for f in data["functions"]:
        params = ["self"]
        for p in f["params"]:
            name = p["name"] + ("_" if keyword.iskeyword(p["name"]) else "")
            kind = CTYPES_IN.get(p["type"], "Any") if p["role"] == "in" else "Any"
            params.append(f"{name}: {kind}")
        params.append("/")
        lines.append(f"    def {f['name']}({', '.join(params)}) -> {RESULTS[f['returns']]}: ...")
    return "\n".join(lines) + "\n"


# The records that quorv._records hands out: (Python class, record row).
RECORD_TUPLES = (("NodeCounters", "QuorvNodeCounters"),)
FIELD_TYPES = {"int": "int", "uint32_t": "int", "uint64_t": "int", "double": "float"}


def records_stub(data):
    rows = {r["name"]: r for r in data["records"]}
    lines = ['"""The records handed to users as typed tuples (generated from the signature '
             'data)."""', "from typing import Any, NamedTuple", "", ""]
    for cls, record in RECORD_TUPLES:
        lines.append(f"class {cls}(NamedTuple):")
        for f in rows[record]["fields"]:
            lines.append(f"    {snake(f['name'])}: {FIELD_TYPES[f['type']]}")
        lines += ["", ""]
    lines.append("def node_counters(raw: Any) -> NodeCounters: ...")
    return "\n".join(lines) + "\n"


def main():
    data = json.loads(Path(sys.argv[1]).read_text(encoding="utf-8"))
    out = Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    for name, text in (("_flags.pyi", flags_stub(data)), ("_attributes.pyi", attributes_stub(data)),
                       ("_exports.pyi", exports_stub(data)), ("_records.pyi", records_stub(data))):
        target = out / name
        if not target.is_file() or target.read_text(encoding="utf-8") != text:
            target.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
