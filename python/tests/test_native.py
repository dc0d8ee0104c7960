"""The callback types and records that the package builds from the signature data, used with
the library itself: a field or parameter that the data gave wrongly shows as wrong values."""
import ctypes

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
