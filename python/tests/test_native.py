"""The callback types and records that the package builds from the signature data, used with
the library itself: a field or parameter that the data gave wrongly shows as wrong values."""
import ctypes
import gc
import subprocess
import sys
import weakref

import pytest

import quorv
from quorv import _native


def record_bytes(getter, port):
    data = _native.CommandData()
    assert getter(port, ctypes.byref(data)) == 1
    return bytes(data.bytes[:data.length])


def test_trace_callback_sees_the_frame_and_the_reply(line):
    seen = []
    context = ctypes.c_int(7)

    def on_trace(ctx, port, direction, data, length):
        value = ctypes.cast(ctx, ctypes.POINTER(ctypes.c_int)).contents.value
        seen.append((value, port, direction, ctypes.string_at(data, length)))

    trace = _native.QuorvTraceCallback(on_trace)
    quorv.lib.SetTraceCallback(trace, ctypes.addressof(context))
    try:
        line.execute("VE")
    finally:
        quorv.lib.SetTraceCallback(_native.QuorvTraceCallback(), None)  # NULL: none
    sent = record_bytes(quorv.lib.GetLastCommandSent, line.port)
    received = record_bytes(quorv.lib.GetLastCommandReceived, line.port)
    assert sent.startswith(b"VE") and received.startswith(b"VE=")
    assert seen == [(7, line.port, 0, sent), (7, line.port, 1, received)]


def test_data_events_run_once_per_frame_and_reply(line):
    counts = {"sent": 0, "received": 0}

    def counter(key):
        def count():
            counts[key] += 1
        return _native.QuorvDataEvent(count)

    on_send, on_receive = counter("sent"), counter("received")
    quorv.lib.OnDataSend(on_send)
    quorv.lib.OnDataReceive(on_receive)
    try:
        line.execute("VE")
        line.execute("AC")
    finally:
        quorv.lib.OnDataSend(_native.QuorvDataEvent())  # NULL: none
        quorv.lib.OnDataReceive(_native.QuorvDataEvent())
    assert counts == {"sent": 2, "received": 2}


def test_error_record_holds_code_command_and_message(line):
    line.close()
    info = _native.ErrorInfo()
    quorv.lib.ExecuteQuorvCommand(line.port, 0, b"VE", ctypes.byref(ctypes.c_void_p()))
    quorv.lib.GetLastErrorInfo(ctypes.byref(info))
    command = _native.take_block(info.command, quorv.lib.FreeBuffer)
    message = _native.take_block(info.message, quorv.lib.FreeBuffer)
    assert (info.code, command, message) == (101, "VE", "Port is not open.")


# A callback made inline, that only the library holds, then collected; the calls after it run
# in a child interpreter, so that a callback freed too early crashes the child, not the tests.
TEMPORARY_CALLBACKS = {
    "SetTraceCallback": "quorv.lib.SetTraceCallback("
                        "_native.QuorvTraceCallback(lambda c, p, d, b, n: count()), None)",
    "OnDataSend": "quorv.lib.OnDataSend(_native.QuorvDataEvent(lambda: count()))",
    "OnDataReceive": "quorv.lib.OnDataReceive(_native.QuorvDataEvent(lambda: count()))",
    "a plain function": "quorv.lib.OnDataSend(lambda: count())",
}

_CHILD = """
import gc, sys
import quorv
from quorv import _native
from quorv.sim import Simulator

calls = []
def count():
    calls.append(1)

{install}
for _ in range(3):
    gc.collect()
    garbage = [bytearray(64) for _ in range(10000)]  # reuses what was freed
with Simulator() as sim, quorv.Line(sim.path, timeout_ms=200) as line:
    for _ in range(20):
        line.execute("VE")
print(len(calls))
"""


@pytest.mark.parametrize("install", TEMPORARY_CALLBACKS.values(), ids=list(TEMPORARY_CALLBACKS))
def test_a_temporary_callback_outlives_its_last_reference(install):
    child = subprocess.run([sys.executable, "-c", _CHILD.format(install=install)],
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    per_call = 2 if "Trace" in install else 1  # the trace sees the frame and the reply
    assert child.stdout.split() == [str(20 * per_call)]


# What each export that takes a callback is called with to install one and to uninstall it.
INSTALLS = {
    "SetTraceCallback": (lambda f: quorv.lib.SetTraceCallback(
        _native.QuorvTraceCallback(lambda c, p, d, b, n: f()), None),
        lambda: quorv.lib.SetTraceCallback(None, None)),
    "OnDataSend": (lambda f: quorv.lib.OnDataSend(f), lambda: quorv.lib.OnDataSend(None)),
    "OnDataReceive": (lambda f: quorv.lib.OnDataReceive(f),
                      lambda: quorv.lib.OnDataReceive(None)),
}


@pytest.mark.parametrize("install,uninstall", INSTALLS.values(), ids=list(INSTALLS))
def test_none_uninstalls_and_releases(line, install, uninstall):
    calls = []

    def count():
        calls.append(1)
    kept = weakref.ref(count)
    install(count)
    del count
    gc.collect()
    line.execute("VE")
    assert calls and kept() is not None
    uninstall()
    gc.collect()
    assert kept() is None  # released once uninstalled
    seen = len(calls)
    line.execute("VE")
    assert len(calls) == seen


def test_a_replaced_callback_is_released(line):
    first, second = [], []
    quorv.lib.OnDataSend(lambda: first.append(1))
    kept = weakref.ref(quorv.lib._installed["OnDataSend"][0])
    quorv.lib.OnDataSend(lambda: second.append(1))
    try:
        gc.collect()
        assert kept() is None
        line.execute("VE")
        assert (first, second) == ([], [1])
    finally:
        quorv.lib.OnDataSend(None)


@pytest.mark.parametrize("wrong", [3, "count", _native.QuorvTraceCallback(lambda *a: None)])
def test_a_callback_of_another_kind_is_refused(wrong):
    with pytest.raises(TypeError):
        quorv.lib.OnDataSend(wrong)
