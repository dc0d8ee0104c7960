"""Each exception class from the fault that makes it, with the code, message and command."""
import pytest

import quorv
from quorv import (ChecksumError, DriveBusyError, DriveRejectedError, LineError,
                   NoResponseError, PortNotOpenError, PortOpenError, QuorvError)
from quorv.errors import error_class, make_error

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


def test_port_closed_by_another_part_of_the_host(line):
    # The Line still holds the number; the library's record names what it refused.
    drive = line.drive()
    quorv.lib.Close(line.port)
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
        quorv.lib.Close(line.port)  # the library refuses: a failed query, not a clear bit
        with pytest.raises(PortNotOpenError):
            drive.call("IsMoving")


RESULT_ROWS = quorv.lib.data["results"] + quorv.lib.data["result_texts"]


@pytest.mark.parametrize("row", RESULT_ROWS,
                         ids=[f"{r['code']}-{r['name']}" for r in RESULT_ROWS])
def test_every_result_of_the_data_has_its_class(row):
    # Every row of the result table names a class the package has, and a failure with its
    # code (and, for a text row, exactly its message) raises that class.
    cls = getattr(quorv, row["class"] + "Error", None)
    assert isinstance(cls, type) and issubclass(cls, QuorvError), row
    e = make_error(row["code"], row["message"], "VE")
    assert type(e) is cls
    assert (e.code, e.message, e.command) == (row["code"], row["message"], "VE")


# The class of each kind of code, fixed here so that a wrong class in the table shows; the
# messages only matter for code 1.
KNOWN_CLASSES = [
    (1, "Command timed out.", DriveRejectedError),
    (1, "Waiting for thread process time out.", quorv.LockTimeoutError),
    (9, "Bad password.", DriveRejectedError),
    (10, "Comm port error.", LineError),
    (13, "", DriveRejectedError),
    (100, "", PortOpenError),
    (101, "", PortNotOpenError),
    (102, "", NoResponseError),
    (103, "", quorv.IncorrectResponseError),
    (104, "", ChecksumError),
    (105, "", quorv.CommandEmptyError),
    (106, "Invalid argument.", quorv.InvalidArgumentError),
    (107, "Node quarantined.", quorv.NodeQuarantinedError),
    (112, "", DriveBusyError),
    (113, "Invalid Node ID: 40", quorv.NodeAddressError),
    (114, "Duplicate Node ID: 1", quorv.NodeAddressError),
    (115, "Unknown exception.", QuorvError),
    (0, "", QuorvError),      # codes without a row: the base class
    (14, "", QuorvError),
    (108, "", QuorvError),
]


@pytest.mark.parametrize("code,message,cls", KNOWN_CLASSES,
                         ids=[f"{c[0]}-{c[2].__name__}" for c in KNOWN_CLASSES])
def test_each_code_raises_its_class(code, message, cls):
    assert error_class(code, message) is cls
    assert type(make_error(code, message, "")) is cls
