"""Every export of the library as a ctypes function, and the records and callback types of its
header as ctypes types, all declared from the signature data.

Nothing here names a function or types a field: argtypes and restype of each export, the fields
of each record and the parameters of each callback type come from exports.json, which the build
generates from the same tables as the library's exports and its header.
"""
from __future__ import annotations

import ctypes
import threading
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Tuple

from . import _loader
from ._exports import Exports

_DLL, PATH = _loader.load_library()
#: The signature data of the library that was loaded.
DATA: Dict[str, Any] = _loader.load_exports(PATH)

_FUNCTYPE = ctypes.WINFUNCTYPE if _loader.STDCALL else ctypes.CFUNCTYPE  # type: ignore[attr-defined]

#: The ctypes form of the C type of a record's field or a callback's parameter. Texts stay raw
#: addresses: a char* field is a block the caller releases with FreeBuffer, and the bytes a
#: callback gets are not zero-terminated.
FIELD_CTYPES: Dict[str, Any] = {
    "int": ctypes.c_int,
    "unsigned char": ctypes.c_ubyte,
    "char": ctypes.c_char,
    "double": ctypes.c_double,
    "uint32_t": ctypes.c_uint32,
    "uint64_t": ctypes.c_uint64,
    "char*": ctypes.c_void_p,
    "const char*": ctypes.c_void_p,
    "void*": ctypes.c_void_p,
}
RESTYPES: Dict[str, Any] = {"int": ctypes.c_int, "void": None}


def rows(key: str) -> List[Dict[str, Any]]:
    """The rows of one table of the signature data (ImportError when the data lacks it)."""
    try:
        found: List[Dict[str, Any]] = DATA[key]
        return found
    except KeyError:
        raise ImportError(f"quorv: the signature data has no {key!r}; it is older than this "
                          "package") from None


def _ctype(table: Dict[str, Any], type_name: str, where: str) -> Any:
    try:
        return table[type_name]
    except KeyError:
        raise ImportError(f"quorv: {where}: the signature data names the type {type_name!r}, "
                          "which this package does not know") from None


def _record(row: Dict[str, Any]) -> type:
    """The ctypes structure of a record row: its fields in order, arrays with their length."""
    fields = []
    for f in row["fields"]:
        ctype = _ctype(FIELD_CTYPES, f["type"], f"{row['name']}.{f['name']}")
        if f.get("array_length"):
            ctype = ctype * f["array_length"]
        fields.append((f["name"], ctype))
    return type(row["name"], (ctypes.Structure,),
                {"_fields_": fields, "__doc__": row.get("doc", ""), "__module__": __name__})


def _callback(row: Dict[str, Any]) -> Any:
    """The ctypes function type of a callback row (the library's calling convention)."""
    return _FUNCTYPE(_ctype(RESTYPES, row["returns"], row["name"]),
                     *[_ctype(FIELD_CTYPES, p["type"], f"{row['name']}({p['name']})")
                       for p in row["params"]])


#: The records and callback types of the header, by name.
RECORDS: Dict[str, type] = {row["name"]: _record(row) for row in rows("records")}
CALLBACKS: Dict[str, Any] = {row["name"]: _callback(row) for row in rows("callbacks")}


def _described(table: Dict[str, Any], name: str) -> Any:
    if name not in table:
        raise ImportError(f"quorv: the signature data does not describe {name}")
    return table[name]


#: The records that the package fills itself, and the callback types of the header.
ErrorInfo = _described(RECORDS, "ErrorInfo")
CommandData = _described(RECORDS, "CommandData")
QuorvDataEvent = _described(CALLBACKS, "QuorvDataEvent")
QuorvTraceCallback = _described(CALLBACKS, "QuorvTraceCallback")

#: The ctypes form of each C type that the function signatures name: a pointer to each record,
#: each callback type.
CTYPES: Dict[str, Any] = {
    "int": ctypes.c_int,
    "unsigned char": ctypes.c_ubyte,
    "char": ctypes.c_char,
    "double": ctypes.c_double,
    "int*": ctypes.POINTER(ctypes.c_int),
    "const int*": ctypes.POINTER(ctypes.c_int),
    "unsigned char*": ctypes.POINTER(ctypes.c_ubyte),
    "char*": ctypes.POINTER(ctypes.c_char),
    "double*": ctypes.POINTER(ctypes.c_double),
    "const char*": ctypes.c_char_p,
    "char**": ctypes.POINTER(ctypes.c_void_p),  # the block stays a raw address until released
    "void*": ctypes.c_void_p,
    **{name + "*": ctypes.POINTER(record) for name, record in RECORDS.items()},
    **CALLBACKS,
}


class Signature:
    """One row of the signature data: the export's name, C types, roles and description."""

    __slots__ = ("name", "returns", "result", "params", "doc", "stdcall_bytes")

    def __init__(self, row: Dict[str, Any]) -> None:
        self.name: str = row["name"]
        self.returns: str = row["returns"]
        self.result: str = row["result"]
        self.params: List[Dict[str, Any]] = row["params"]
        self.doc: str = row.get("doc", "")
        self.stdcall_bytes: int = row.get("stdcall_bytes", 0)

    def prototype(self) -> str:
        args = ", ".join(f"{p['type']} {p['name']}" for p in self.params) or "void"
        return f"{self.returns} {self.name}({args})"

    def __repr__(self) -> str:
        return f"<Signature {self.prototype()}>"


class Library(Exports):
    """The loaded library: one attribute per export (a ctypes function with argtypes and
    restype from the signature data; typed in the generated _exports.pyi), and the data
    itself."""

    def __init__(self) -> None:
        self._dll, self.path = _DLL, PATH
        self.data: Dict[str, Any] = DATA
        self.signatures: Dict[str, Signature] = {}
        #: What each export that takes a callback was last given, kept alive here for as long
        #: as the library holds it (see _Keeper).
        self._installed: Dict[str, Tuple[Any, ...]] = {}
        self._installing = threading.Lock()
        missing = []
        for row in self.data["functions"]:
            sig = Signature(row)
            try:
                fn = getattr(self._dll, sig.name)
            except AttributeError:
                missing.append(sig.name)
                continue
            try:
                fn.argtypes = [CTYPES[p["type"]] for p in sig.params]
                fn.restype = RESTYPES[sig.returns]
            except KeyError as e:
                raise ImportError(f"quorv: {sig.name}: the signature data names the type {e}, "
                                  "which this package does not know") from None
            self.signatures[sig.name] = sig
            if any(p["role"] == "callback" for p in sig.params):
                fn = _Keeper(fn, sig, self._installed, self._installing)
            setattr(self, sig.name, fn)
        if missing:
            raise ImportError(f"quorv: {self.path} lacks {len(missing)} functions of the "
                              f"signature data (first: {missing[0]}); library and exports.json "
                              "are from different builds")

    def __dir__(self) -> List[str]:
        return sorted(set(super().__dir__()) | set(self.signatures))

    if not TYPE_CHECKING:  # a type checker knows the exports from _exports.pyi
        # Reached only for a name that is no export of the loaded library (every export is
        # an attribute set in __init__).
        def __getattr__(self, name: str) -> Any:
            raise AttributeError(f"QuorvLib ({self.__dict__.get('path', '?')}) has no "
                                 f"function {name!r}")

    def __repr__(self) -> str:
        return f"<quorv.lib {self.path} ({len(self.signatures)} functions)>"


class _Keeper:
    """An export that takes a callback (OnDataSend, OnDataReceive, SetTraceCallback): the
    ctypes function, and the arguments of its last call kept alive while the library holds
    them. The library keeps only the function pointer, so a callback object that nobody else
    holds would otherwise be collected and the next frame would call freed memory. A callback
    argument may be an instance of its callback type, a Python callable (wrapped into the type)
    or None (NULL: uninstalls); what the previous call installed is released once the library
    has the new one."""

    def __init__(self, fn: Any, sig: "Signature", installed: Dict[str, Tuple[Any, ...]],
                 lock: threading.Lock) -> None:
        self._fn = fn
        self._name = sig.name
        self._callbacks = [(i, CTYPES[p["type"]], p["type"]) for i, p in enumerate(sig.params)
                           if p["role"] == "callback"]
        self._installed = installed
        self._lock = lock
        self.__doc__ = f"{sig.prototype()}\n\n{sig.doc}"

    def __call__(self, *args: Any) -> Any:
        args_list = list(args)
        for i, ftype, type_name in self._callbacks:
            if i >= len(args_list):
                continue  # ctypes reports the missing argument
            value = args_list[i]
            if value is None:
                args_list[i] = ftype()  # NULL
            elif not isinstance(value, ftype):
                if isinstance(value, ctypes._CFuncPtr) or not callable(value):  # type: ignore[attr-defined]
                    raise TypeError(f"{self._name}: the callback must be a {type_name}, a "
                                    f"Python callable or None, not {type(value).__name__}")
                args_list[i] = ftype(value)
        with self._lock:
            result = self._fn(*args_list)
            # The library holds these now; what it held before is released with the old tuple.
            self._installed[self._name] = tuple(args_list)
        return result

    def __repr__(self) -> str:
        return f"<quorv.lib.{self._name} (keeps its callback alive)>"


def take_block(address: Optional[int], free: Callable[[Any], None]) -> str:
    """The text of a block the library handed out, released at once (latin-1, byte for byte)."""
    if not address:
        return ""
    try:
        return ctypes.string_at(address).decode("latin-1")
    finally:
        free(address)
