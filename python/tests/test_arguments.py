"""Mistakes in the arguments are refused before anything is sent: the simulated line receives
no byte of them, and the error is the language's own (TypeError, ValueError); where the library
refuses the same mistake itself (an empty command text 105, a number 106) it is of the library's
class, which is a ValueError too."""
import math

import pytest

import quorv
from quorv.errors import error_class

NAN, INF = math.nan, math.inf

# (what the host does, the class it raises); every case meets a drive that would accept it.
REFUSED = {
    "execute(None)": (lambda line, drive: line.execute(None), TypeError),
    "execute('')": (lambda line, drive: line.execute(""), quorv.CommandEmptyError),
    "send(None)": (lambda line, drive: line.send(None), TypeError),
    "send('')": (lambda line, drive: line.send(""), quorv.CommandEmptyError),
    "write VE nan": (lambda line, drive: drive.write("VE", NAN), ValueError),
    "write VE inf": (lambda line, drive: drive.write("VE", INF), ValueError),
    "write VE -inf": (lambda line, drive: drive.write("VE", -INF), ValueError),
    "write VE 1e300": (lambda line, drive: drive.write("VE", 1e300), ValueError),
    "write VE 10**400": (lambda line, drive: drive.write("VE", 10**400), ValueError),
    "write VE 1e16": (lambda line, drive: drive.write("VE", 1e16), ValueError),  # 21 chars
    "write VE -1e15": (lambda line, drive: drive.write("VE", -1e15), ValueError),  # 21 chars
    "velocity = nan": (lambda line, drive: setattr(drive, "velocity", NAN), ValueError),
    "indexed nan": (lambda line, drive: drive.homing_velocity.__setitem__(1, NAN), ValueError),
    "rel_move velocity nan": (lambda line, drive: drive.rel_move(10, velocity=NAN), ValueError),
    "rel_move decel inf": (lambda line, drive: drive.rel_move(10, decel=INF), ValueError),
    "abs_move accel 1e300": (lambda line, drive: drive.abs_move(10, accel=1e300), ValueError),
    "wait time 1e17": (lambda line, drive: drive.call("WriteWaitTime", 1e17), ValueError),
    "read(None)": (lambda line, drive: drive.read(None), TypeError),
    "write(None, 1)": (lambda line, drive: drive.write(None, 1), TypeError),
    "read(3)": (lambda line, drive: drive.read(3), TypeError),
}

NUMBER_CASES = [name for name, (_, cls) in REFUSED.items() if cls is ValueError
                and ("VE" in name or "nan" in name or "inf" in name or "1e" in name)]


@pytest.mark.parametrize("use,cls", REFUSED.values(), ids=list(REFUSED))
def test_refused_before_anything_is_sent(quorv_sim, line, use, cls):
    with pytest.raises(cls) as info:
        use(line, line.drive(1))
    assert isinstance(info.value, (TypeError, ValueError))
    assert quorv_sim.received_frames() == []
    assert line.execute("VE") == "VE=0.000"  # the line is fine


@pytest.mark.parametrize("name", NUMBER_CASES)
def test_a_refused_number_is_the_librarys_class(line, name):
    use, _ = REFUSED[name]
    with pytest.raises(ValueError) as info:
        use(line, line.drive(1))
    assert type(info.value) is error_class(106) is quorv.InvalidArgumentError
    assert info.value.code == 106


# The longest number texts that go out: 20 characters, three places ("%.3f") or two for the
# wait time ("%.2f").
LONGEST = {
    "VE": (lambda drive: drive.write("VE", 1e15), b"1VE1000000000000000.000{"),
    "VE negative": (lambda drive: drive.write("VE", -1e14), b"1VE-100000000000000.000{"),
    "WT": (lambda drive: drive.call("WriteWaitTime", 1e16), b"1WT10000000000000000.00{"),
}


@pytest.mark.parametrize("use,frame", LONGEST.values(), ids=list(LONGEST))
def test_the_longest_number_text_is_sent(quorv_sim, line, use, frame):
    use(line.drive(1))
    (sent,) = quorv_sim.received_frames()
    assert sent.startswith(frame)


@pytest.mark.parametrize("device", ["{path}\0junk", "", "socket://127.0.0.1:1\0x", b"{path}\0"])
def test_a_device_path_with_nul_or_empty_is_refused(quorv_sim, device):
    if isinstance(device, bytes):
        device = device.replace(b"{path}", quorv_sim.path.encode())
    else:
        device = device.replace("{path}", quorv_sim.path)
    with pytest.raises(ValueError):
        quorv.Line(device)
    # Nothing was opened: the device is free for the next Line.
    with quorv.Line(quorv_sim.path) as line:
        assert line.is_open
    assert quorv_sim.received_frames() == []


def test_a_device_path_of_another_type_is_refused():
    with pytest.raises(TypeError):
        quorv.Line(3)


def test_the_librarys_own_refusal_is_the_same_class(line):
    # The library refuses a NaN itself (106) when the package's check is bypassed.
    assert quorv.lib.WriteVelocity(line.port, 1, NAN) == 0
    library = quorv._core.failure("WriteVelocity", 0)
    with pytest.raises(ValueError) as ours:
        line.drive(1).velocity = NAN
    assert type(library) is type(ours.value) is error_class(106)
    assert library.code == ours.value.code == 106
