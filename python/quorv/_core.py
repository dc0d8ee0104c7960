"""Calling the exports the Pythonic way: arguments converted and checked from the signature
data, outputs collected, blocks released, failures raised from the thread's own error record."""
from __future__ import annotations

import ctypes
from typing import Any, Dict, List, Optional, Sequence, Tuple

from . import _native
from .errors import QuorvError, make_error

lib = _native.Library()

_OUT_TYPES: Dict[str, Any] = {
    "int*": ctypes.c_int, "unsigned char*": ctypes.c_ubyte, "double*": ctypes.c_double,
    "char*": ctypes.c_char,
}
_PREDICATES = frozenset(row["name"] for row in lib.data.get("status_bits", []))


def text_bytes(text: Any, what: str = "text") -> bytes:
    """A command or other text as the library takes it: ASCII without CR or NUL, else
    ValueError (raised before anything is sent)."""
    if not isinstance(text, str):
        raise TypeError(f"{what} must be str, not {type(text).__name__}")
    try:
        raw = text.encode("ascii")
    except UnicodeEncodeError as e:
        raise ValueError(f"{what} {text!r} holds a character that is not ASCII "
                         f"(position {e.start})") from None
    for bad, name in ((b"\r", "a carriage return"), (b"\0", "a NUL character")):
        if bad in raw:
            raise ValueError(f"{what} {text!r} holds {name}")
    return raw


def _char(value: Any, what: str) -> bytes:
    raw = text_bytes(value, what)
    if len(raw) != 1:
        raise ValueError(f"{what} must be one character, not {value!r}")
    return raw


def _integer(value: Any, low: int, high: int, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        try:
            value = int(value.__index__())  # numpy integers and the like
        except AttributeError:
            raise TypeError(f"{what} must be an int, not {type(value).__name__}") from None
    if not low <= value <= high:
        raise ValueError(f"{what} must be {low}..{high}, not {value}")
    return value


def convert(type_name: str, value: Any, what: str) -> Any:
    """A Python value as the C type of the signature data takes it."""
    if type_name == "int":
        if isinstance(value, bool):
            return int(value)
        return _integer(value, -2**31, 2**31 - 1, what)
    if type_name == "unsigned char":
        return _integer(value, 0, 255, what)
    if type_name == "char":
        return _char(value, what)
    if type_name == "double":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            try:
                return float(value)
            except (TypeError, ValueError):
                raise TypeError(f"{what} must be a number, not {type(value).__name__}") from None
        return float(value)
    if type_name == "const char*":
        return None if value is None else text_bytes(value, what)
    return value


def thread_error() -> Tuple[int, str, str]:
    """(code, command, message) of the calling thread's record."""
    info = _native.ErrorInfo()
    lib.GetThreadErrorInfo(ctypes.byref(info))
    command = _native.take_block(info.command, lib.FreeBuffer)
    message = _native.take_block(info.message, lib.FreeBuffer)
    return info.code, command, message


def _open_failure() -> Tuple[str, str]:
    device, reason = ctypes.c_void_p(), ctypes.c_void_p()
    if "GetOpenFailure" not in lib.signatures:
        return "", ""
    lib.GetOpenFailure(ctypes.byref(device), ctypes.byref(reason))
    return (_native.take_block(device.value, lib.FreeBuffer),
            _native.take_block(reason.value, lib.FreeBuffer))


def failure(name: str, returned: int,
            record: Optional[Tuple[int, str, str]] = None) -> QuorvError:
    """The exception for a call of name that just failed, from this thread's record (read
    now, or already read by the caller)."""
    code, command, message = record if record is not None else thread_error()
    if code == 0:
        if returned not in (0, 1):
            return make_error(returned, f"{name} returned {returned} without recording", name)
        return QuorvError(0, f"{name} failed without recording a cause", name)
    if code == 100:
        device, reason = _open_failure()
        return make_error(code, message, command, device=device, reason=reason)
    return make_error(code, message, command)


def invoke(name: str, args: Sequence[Any]) -> Any:
    """Calls the export with the values of its "in" and "in_opt" parameters in order (None
    for an optional one left out); returns what it stores through its outputs (one value, a
    tuple, or None), the result for a value export, a bool for a status bit."""
    sig = lib.signatures[name]
    fn = getattr(lib, name)
    c_args: List[Any] = []
    outs: List[Any] = []
    blocks: List[ctypes.c_void_p] = []
    given = list(args)
    needed = sum(1 for p in sig.params if p["role"] in ("in", "in_opt", "callback", "context"))
    if len(given) != needed:
        raise TypeError(f"{name} takes {needed} arguments ({sig.prototype()}), "
                        f"{len(given)} given")
    it = iter(given)
    for p in sig.params:
        role, ctype = p["role"], p["type"]
        what = f"{name}: {p['name']}"
        if role == "in":
            c_args.append(convert(ctype, next(it), what))
        elif role == "in_opt":
            value = next(it)
            if value is None:
                c_args.append(None)
            else:
                base = ctype[:-1]
                cell = _OUT_TYPES[ctype](convert(base, value, what))
                c_args.append(ctypes.pointer(cell))
        elif role == "out":
            if ctype in _OUT_TYPES:
                cell = _OUT_TYPES[ctype]()
            else:
                cell = _native.CTYPES[ctype]._type_()
            outs.append(cell)
            c_args.append(ctypes.byref(cell))
        elif role == "out_block":
            block = ctypes.c_void_p()
            blocks.append(block)
            c_args.append(ctypes.byref(block))
        else:
            c_args.append(next(it))
    result = fn(*c_args)
    error: Optional[QuorvError] = None
    texts: List[str] = []
    try:
        if sig.result == "status" and result != 1:
            if name in _PREDICATES:
                # A clear bit and a failed query both give 0: the record tells them apart.
                record = thread_error()
                if record[0] == 0:
                    return False
                error = failure(name, result, record)
            else:
                error = failure(name, result)
        elif sig.result == "code" and result != 1:
            error = failure(name, result)
    finally:
        for block in blocks:
            texts.append(_native.take_block(block.value, lib.FreeBuffer))
    if error is not None:
        raise error
    if name in _PREDICATES:
        return True
    values: List[Any] = [(_out_value(c)) for c in outs] + texts
    if sig.result == "value":
        values.insert(0, result)
    if not values:
        return None
    return values[0] if len(values) == 1 else tuple(values)


def _out_value(cell: Any) -> Any:
    v = cell.value
    if isinstance(v, bytes):
        return v.decode("latin-1")
    return v
