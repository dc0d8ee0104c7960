"""Each exception class from the fault that makes it, with the code, message and command."""
import pytest

import quorv
from quorv import (ChecksumError, DriveBusyError, DriveRejectedError, LineError,
                   NoResponseError, PortNotOpenError, PortOpenError, QuorvError)

# (what the drive gets, exception, code, message, command) for the faults of conftest.FAULTS.
FAULT_CASES = [
    ("VE", NoResponseError, 102, "Drive did not respond.", "VE"),      # silent
    ("AC", ChecksumError, 104, "Check sum error.", "AC"),              # badsum
    ("DE", DriveBusyError, 112, "Drive is busy.", "DE"),               # busy
    ("JA", DriveRejectedError, 4, "Too many parameters.", "JA"),       # ?4
    ("JS", LineError, 10, "Comm port error.", "JS"),                   # ?10
]


@pytest.mark.parametrize("mnemonic,cls,code,message,command", FAULT_CASES,
                         ids=[c[1].__name__ for c in FAULT_CASES])
def test_faults_raise_their_class(faulty, mnemonic, cls, code, message, command):
    with pytest.raises(cls) as info:
        faulty.read(mnemonic)
    e = info.value
    assert isinstance(e, QuorvError)
    assert (e.code, e.message, e.command) == (code, message, command)
    if isinstance(e, DriveRejectedError):
        assert e.number == code
    # Only the failing mnemonic fails: the line itself works.
    assert faulty.read("DI") == 0


def test_closed_line(quorv_sim):
    line = quorv.Line(quorv_sim.path)
    drive = line.drive()
    line.close()
    with pytest.raises(PortNotOpenError) as info:
        drive.read("VE")
    assert (info.value.code, info.value.command) == (101, "VE")
    with pytest.raises(PortNotOpenError) as info:
        drive.velocity = 1.0  # the write front end records no command text
    assert info.value.command == ""


def test_missing_device(tmp_path):
    missing = str(tmp_path / "no-such-tty")
    with pytest.raises(PortOpenError) as info:
        quorv.Line(missing)
    e = info.value
    assert (e.code, e.message) == (100, "Fail to open serial port.")
    assert e.device == missing
    assert "No such file" in e.reason


def test_failure_without_a_record(line):
    # WritePowerupBaudRate refuses a code outside 1..5 with 103, recording nothing.
    with pytest.raises(QuorvError) as info:
        line.drive().call("WritePowerupBaudRate", 9)
    assert info.value.code == 103
    assert type(info.value) is quorv.IncorrectResponseError


def test_status_bit_tells_clear_from_failed(faulty_sim):
    with quorv.Line(faulty_sim.path, timeout_ms=100) as line:
        drive = line.drive()
        assert drive.call("IsMoving") is False
        line.close()
        with pytest.raises(PortNotOpenError):
            drive.call("IsMoving")
