"""Calling the exports the Pythonic way: arguments converted and checked from the signature
data, outputs collected, blocks released, failures raised from the thread's own error record."""
from __future__ import annotations

import ctypes
import math
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from . import _native
from .errors import QuorvError, invalid_argument, make_error

lib = _native.Library()

# The yes/no questions: 0 with nothing recorded is "no", not a failure.
_PREDICATES = frozenset([row["name"] for row in lib.data.get("status_bits", [])] +
                        ["IsNodeQuarantined"])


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


_INT_MIN, _INT_MAX = -2**31, 2**31 - 1


#: The longest number text of a real argument that the library sends ("%.3f" or "%.2f" with
#: sign and point; the library's QUORV_MAX_NUMBER_TEXT); a longer one it refuses with 106.
MAX_NUMBER_TEXT = 20


def _real(value: Any, what: str, decimals: int) -> float:
    """A real argument: a number whose text, with decimals places, the library takes;
    TypeError for anything else, the library's own class of a refused argument (a ValueError)
    for NaN, infinities and numbers whose text is too long (what: "Export: parameter")."""
    export = what.partition(":")[0]
    try:
        number = float(value)
    except OverflowError:  # an int beyond the range of a double
        raise invalid_argument(export, f"{what}: {value} is too large") from None
    except (TypeError, ValueError):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}") from None
    if not math.isfinite(number):
        raise invalid_argument(export, f"{what}: {number} is not a finite number")
    text = "%.*f" % (decimals, number)
    if len(text) > MAX_NUMBER_TEXT:
        raise invalid_argument(export, f"{what}: {number:g} needs {len(text)} characters as "
                                       f"a number text ({MAX_NUMBER_TEXT} at most)")
    return number


def convert(type_name: str, value: Any, what: str, decimals: int = 3) -> Any:
    """A Python value as the C type of the signature data takes it (decimals: the places of
    the number text that a real argument becomes)."""
    if type_name == "int":
        if isinstance(value, bool):
            return int(value)
        return _integer(value, _INT_MIN, _INT_MAX, what)
    if type_name == "unsigned char":
        return _integer(value, 0, 255, what)
    if type_name == "char":
        return _char(value, what)
    if type_name == "double":
        return _real(value, what, decimals)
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



def _in_step(ctype: str, what: str, decimals: int = 3) -> Callable[[Any], Any]:
    """The conversion of one input value, with a fast path for the common int."""
    if ctype == "int":
        def to_int(v: Any) -> Any:
            if type(v) is int and _INT_MIN <= v <= _INT_MAX:
                return v
            return convert("int", v, what)
        return to_int
    if ctype in ("unsigned char", "char", "double", "const char*"):
        return lambda v: convert(ctype, v, what, decimals)
    return lambda v: v  # callbacks, contexts and other pointers pass as given


def _opt_step(ctype: str, what: str, decimals: int = 3) -> Callable[[Any], Any]:
    cell_type, base = _native.CTYPES[ctype]._type_, ctype[:-1]

    def to_pointer(v: Any) -> Any:
        return None if v is None else ctypes.pointer(cell_type(convert(base, v, what, decimals)))
    return to_pointer


def _caller(name: str) -> Callable[..., Any]:
    """A function that calls the export name with the values of its "in" and "in_opt"
    parameters in order (None for an optional one left out) and returns what it stores
    through its outputs (one value, a tuple, or None), the result for a value export, a bool
    for a status bit; failures raise. Built once per export from its signature."""
    sig = lib.signatures[name]
    fn = getattr(lib, name)
    # Real arguments go out as "%.3f" prints them; the export whose row gives "%.2f" as its
    # command (the wait time) has two places.
    decimals = 2 if "%.2f" in sig.doc else 3
    # Per parameter: ("in", step) or ("out", cell type) or ("block", None).
    plan: List[Tuple[str, Any]] = []
    needed = 0
    for p in sig.params:
        role, ctype, what = p["role"], p["type"], f"{name}: {p['name']}"
        if role == "in" or role in ("callback", "context"):
            plan.append(("in", _in_step(ctype, what, decimals)))
            needed += 1
        elif role == "in_opt":
            plan.append(("in", _opt_step(ctype, what, decimals)))
            needed += 1
        elif role in ("in_array", "out_array"):
            # A ctypes array (or pointer) made by the caller, who knows its length.
            plan.append(("in", lambda v: v))
            needed += 1
        elif role == "out":
            plan.append(("out", _native.CTYPES[ctype]._type_))
        elif role == "out_block":
            plan.append(("block", None))
        else:
            raise ImportError(f"quorv: {name}: unknown role {role!r}")
    checks = sig.result in ("status", "code")
    predicate = name in _PREDICATES
    value_result = sig.result == "value"
    simple = all(kind != "block" for kind, _ in plan)
    byref = ctypes.byref

    def call(*args: Any) -> Any:
        if len(args) != needed:
            raise TypeError(f"{name} takes {needed} arguments ({sig.prototype()}), "
                            f"{len(args)} given")
        c_args: List[Any] = []
        outs: List[Any] = []
        blocks: List[Any] = []
        i = 0
        for kind, step in plan:
            if kind == "in":
                c_args.append(step(args[i]))
                i += 1
            elif kind == "out":
                cell = step()
                outs.append(cell)
                c_args.append(byref(cell))
            else:
                block = ctypes.c_void_p()
                blocks.append(block)
                c_args.append(byref(block))
        result = fn(*c_args)
        error: Optional[QuorvError] = None
        texts: List[str] = []
        if simple:
            if checks and result != 1:
                if predicate:
                    # A clear bit and a failed query both give 0: the record tells them apart.
                    record = thread_error()
                    if record[0] == 0:
                        return False
                    raise failure(name, result, record)
                raise failure(name, result)
        else:
            try:
                if checks and result != 1:
                    error = failure(name, result)  # before the blocks are released
            finally:
                for block in blocks:
                    texts.append(_native.take_block(block.value, lib.FreeBuffer))
            if error is not None:
                raise error
        if predicate:
            return True
        if len(outs) == 1 and not texts and not value_result:
            return _out_value(outs[0])
        values: List[Any] = [_out_value(c) for c in outs] + texts
        if value_result:
            values.insert(0, result)
        if not values:
            return None
        return values[0] if len(values) == 1 else tuple(values)

    call.__name__ = name
    call.__doc__ = f"{sig.prototype()}\n\n{sig.doc}"
    return call


_callers: Dict[str, Callable[..., Any]] = {}


def caller(name: str) -> Callable[..., Any]:
    """The checked caller of an export (see _caller), made at its first use."""
    c = _callers.get(name)
    if c is None:
        if name not in lib.signatures:
            raise AttributeError(f"QuorvLib has no function {name!r}")
        c = _callers[name] = _caller(name)
    return c


def invoke(name: str, args: Sequence[Any]) -> Any:
    """Calls the export name with the input values args (see _caller)."""
    return caller(name)(*args)


def _out_value(cell: Any) -> Any:
    if isinstance(cell, ctypes.Structure):
        return cell  # a record (GetNodeCounters): its fields as the data names them
    v = cell.value
    if isinstance(v, bytes):
        return v.decode("latin-1")
    return v
