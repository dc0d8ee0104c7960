"""A Line owns its port number for its lifetime only: a closed Line never reaches the port that
another Line opened under the same number since, and never closes it."""
import pytest

import quorv
from quorv import PortNotOpenError, _native
from quorv.line import _owners

from test_values import last_sent

# Every way of using a Line and its drives; each must refuse once the Line is closed.
STALE_CALLS = {
    "execute": lambda line, drive: line.execute("VE"),
    "send": lambda line, drive: line.send("VE"),
    "scan": lambda line, drive: line.scan(),
    "timeout_ms": lambda line, drive: line.timeout_ms,
    "timeout_ms=": lambda line, drive: setattr(line, "timeout_ms", 7),
    "read": lambda line, drive: drive.read("VE"),
    "write": lambda line, drive: drive.write("VE", 2.5),
    "attribute": lambda line, drive: drive.velocity,
    "attribute=": lambda line, drive: setattr(drive, "velocity", 2.5),
    "indexed": lambda line, drive: drive.homing_velocity[1],
    "call": lambda line, drive: drive.call("ReadModelNumber"),
    "status bit": lambda line, drive: drive.call("IsMoving"),
    "motion": lambda line, drive: drive.rel_move(10, velocity=1.0),
    "status": lambda line, drive: drive.status(),
}


@pytest.mark.parametrize("use", STALE_CALLS.values(), ids=list(STALE_CALLS))
def test_a_closed_line_leaves_the_new_owner_alone(quorv_sim, use):
    stale = quorv.Line(quorv_sim.path)
    drive = stale.drive()
    stale.close()
    with quorv.Line(quorv_sim.path, timeout_ms=200) as owner:
        assert owner.port == stale.port  # the number was free at once
        owner.execute("DE")
        sent, timeout = last_sent(owner), owner.timeout_ms
        with pytest.raises(PortNotOpenError) as info:
            use(stale, drive)
        assert info.value.code == 101
        stale.close()
        assert last_sent(owner) == sent and owner.timeout_ms == timeout
        assert quorv.lib.IsOpen(owner.port) == 1 and owner.execute("VE") == "VE=0.000"
    assert quorv.lib.IsOpen(owner.port) == 0


def test_the_error_of_a_closed_line_names_the_command(quorv_sim):
    line = quorv.Line(quorv_sim.path)
    line.close()
    with pytest.raises(PortNotOpenError) as info:
        line.execute("VE")
    assert (info.value.code, info.value.message, info.value.command) == \
        (101, "Port is not open.", "VE")
    with pytest.raises(PortNotOpenError) as info:
        line.drive().read("AC")
    assert info.value.command == "ReadAccelerationRate"


def test_two_lines_on_one_number_leak_nothing(quorv_sim):
    first = quorv.Line(quorv_sim.path)
    number = first.port
    first.close()
    for _ in range(100):
        a = quorv.Line(quorv_sim.path)
        a.close()
        b = quorv.Line(quorv_sim.path)
        assert (a.port, b.port) == (number, number)
        a.close()
        with pytest.raises(PortNotOpenError):
            a.execute("VE")
        assert quorv.lib.IsOpen(number) == 1 and b.is_open
        b.close()
        b.close()
        assert quorv.lib.IsOpen(number) == 0 and number not in _owners
    with quorv.Line(quorv_sim.path) as again:
        assert again.port == number


def test_a_call_under_way_keeps_the_number_until_it_returns(quorv_sim):
    # The line is closed from inside its own call (the send event of its frame): the call
    # ends, and only then is the number free for another Line.
    line = quorv.Line(quorv_sim.path, timeout_ms=200)
    seen = []

    def on_send():
        line.close()
        with quorv.Line(quorv_sim.path) as other:
            seen.append(other.port)

    event = _native.QuorvDataEvent(on_send)
    quorv.lib.OnDataSend(event)
    try:
        with pytest.raises(quorv.QuorvError):
            line.execute("VE")  # its port closed under it
    finally:
        quorv.lib.OnDataSend(_native.QuorvDataEvent())
    assert seen and seen[0] != line.port
    with quorv.Line(quorv_sim.path) as after:
        assert after.port == line.port
