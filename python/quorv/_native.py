"""Every export of the library as a ctypes function, declared from the signature data.

Nothing here names a function: argtypes and restype of each come from exports.json, which the
build generates from the same tables as the library's exports.
"""
from __future__ import annotations

import ctypes
from typing import Any, Callable, Dict, List, Optional

from . import _loader


class ErrorInfo(ctypes.Structure):
    """The record that GetLastErrorInfo and GetThreadErrorInfo fill (two blocks to release)."""
    _fields_ = [("code", ctypes.c_int), ("command", ctypes.c_void_p),
                ("message", ctypes.c_void_p)]


class CommandData(ctypes.Structure):
    """The record that GetLastCommandSent and GetLastCommandReceived fill."""
    _fields_ = [("length", ctypes.c_int), ("bytes", ctypes.c_ubyte * 1024)]


_FUNCTYPE = ctypes.WINFUNCTYPE if _loader.STDCALL else ctypes.CFUNCTYPE  # type: ignore[attr-defined]

#: The callback types of the header.
QuorvDataEvent = _FUNCTYPE(None)
QuorvTraceCallback = _FUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                               ctypes.c_void_p, ctypes.c_int)

#: The ctypes form of each C type that the signature data names.
CTYPES: Dict[str, Any] = {
    "int": ctypes.c_int,
    "unsigned char": ctypes.c_ubyte,
    "char": ctypes.c_char,
    "double": ctypes.c_double,
    "int*": ctypes.POINTER(ctypes.c_int),
    "unsigned char*": ctypes.POINTER(ctypes.c_ubyte),
    "char*": ctypes.POINTER(ctypes.c_char),
    "double*": ctypes.POINTER(ctypes.c_double),
    "const char*": ctypes.c_char_p,
    "char**": ctypes.POINTER(ctypes.c_void_p),  # the block stays a raw address until released
    "void*": ctypes.c_void_p,
    "ErrorInfo*": ctypes.POINTER(ErrorInfo),
    "CommandData*": ctypes.POINTER(CommandData),
    "QuorvDataEvent": QuorvDataEvent,
    "QuorvTraceCallback": QuorvTraceCallback,
}
RESTYPES: Dict[str, Any] = {"int": ctypes.c_int, "void": None}


class Signature:
    """One row of the signature data: the export's name, C types, roles and description."""

    __slots__ = ("name", "returns", "result", "params", "doc", "stdcall_bytes")

    def __init__(self, row: dict) -> None:
        self.name: str = row["name"]
        self.returns: str = row["returns"]
        self.result: str = row["result"]
        self.params: List[dict] = row["params"]
        self.doc: str = row.get("doc", "")
        self.stdcall_bytes: int = row.get("stdcall_bytes", 0)

    def prototype(self) -> str:
        args = ", ".join(f"{p['type']} {p['name']}" for p in self.params) or "void"
        return f"{self.returns} {self.name}({args})"

    def __repr__(self) -> str:
        return f"<Signature {self.prototype()}>"


class Library:
    """The loaded library: one attribute per export (a ctypes function with argtypes and
    restype from the signature data), and the data itself."""

    def __init__(self) -> None:
        self._dll, self.path = _loader.load_library()
        self.data: dict = _loader.load_exports(self.path)
        self.signatures: Dict[str, Signature] = {}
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
            setattr(self, sig.name, fn)
        if missing:
            raise ImportError(f"quorv: {self.path} lacks {len(missing)} functions of the "
                              f"signature data (first: {missing[0]}); library and exports.json "
                              "are from different builds")

    def __dir__(self) -> List[str]:
        return sorted(set(super().__dir__()) | set(self.signatures))

    def __repr__(self) -> str:
        return f"<quorv.lib {self.path} ({len(self.signatures)} functions)>"


def take_block(address: Optional[int], free: Callable[[Any], None]) -> str:
    """The text of a block the library handed out, released at once (latin-1, byte for byte)."""
    if not address:
        return ""
    try:
        return ctypes.string_at(address).decode("latin-1")
    finally:
        free(address)
