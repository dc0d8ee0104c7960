"""Every value kind through Drive: by mnemonic and as attributes, written and read back."""
import pytest

import quorv
from quorv._native import CommandData

# (mnemonic, index, value written, attribute) for each kind of the tables.
CASES = [
    ("AD", None, 7, "analog_deadband"),                # byte
    ("AF", None, -12345, "analog_filter"),             # int
    ("RO", None, True, "anti_resonance_on"),           # flag
    ("VE", None, 2.5, "velocity"),                     # real
    ("AC", None, 100.125, "acceleration_rate"),        # real
    ("HV", 2, 1.75, "homing_velocity"),                # indexed real (32-bit index)
    ("FI", 3, 42, "filter_input"),                     # indexed int (8-bit index)
    ("AI/omni", None, (3, 1), "alarm_reset_input_omni_io"),  # Omni I/O pair
    ("SD", None, (1, "L"), "set_direction"),           # direction: number and letter
]


@pytest.mark.parametrize("mnemonic,index,value,attribute", CASES,
                         ids=[c[0] for c in CASES])
def test_write_then_read(drive, mnemonic, index, value, attribute):
    drive.write(mnemonic, value, index=index)
    got = drive.read(mnemonic, index=index)
    if mnemonic == "SD":
        assert got == value[0]  # the setting reads back as its number
    else:
        assert got == value and type(got) is type(value)
    # The attribute reaches the same parameter.
    attr = getattr(drive, attribute)
    if index is not None:
        assert attr[index] == value
    elif mnemonic != "SD":
        assert attr == value


def test_attribute_assignment_writes_the_drive(drive, line):
    drive.velocity = 4.0
    drive.acceleration_rate = 50
    drive.filter_input[1] = 9
    assert line.execute("VE") == "VE=4.000"
    assert line.execute("AC") == "AC=50.000"
    assert drive.read("FI", 1) == 9


@pytest.mark.parametrize("attribute", ["baud_rate", "protocol", "revision_level",
                                       "immediate_position"])
def test_read_only_attributes_refuse_assignment(drive, attribute):
    getattr(drive, attribute)  # readable
    with pytest.raises(AttributeError, match="read-only"):
        setattr(drive, attribute, 1)


@pytest.mark.parametrize("mnemonic,value,error", [
    ("AD", 256, ValueError),          # a byte holds 0..255
    ("AD", -1, ValueError),
    ("AF", 2**31, ValueError),        # a 32-bit integer
    ("AD", 1.5, TypeError),
    ("VE", "fast", TypeError),
    ("RO", "yes", TypeError),
    ("SD", (1, "LL"), ValueError),    # one letter
])
def test_values_out_of_kind_are_refused_before_sending(drive, line, mnemonic, value, error):
    line.execute("VE")
    before = last_sent(line)
    with pytest.raises(error):
        drive.write(mnemonic, value)
    assert last_sent(line) == before


def last_sent(line):
    data = CommandData()
    assert quorv.lib.GetLastCommandSent(line.port, data) == 1
    return bytes(data.bytes[:data.length])


def test_immediate_readings_and_unknown_names(drive):
    assert drive.read("IP") == drive.immediate_position == 0
    assert isinstance(drive.immediate_temperature, float)
    assert isinstance(drive.immediate_temperature_with_channel[1], float)
    assert drive.read("ReadVelocity") == drive.velocity
    with pytest.raises(KeyError):
        drive.read("ZZ")
    with pytest.raises(TypeError, match="needs an index"):
        drive.read("HV")


def test_docstrings_come_from_the_tables():
    doc = quorv.Drive.velocity.__doc__
    assert "ReadVelocity(int port, int node, double* value)" in doc
    assert "WriteVelocity" in doc
    assert "read-only" in quorv.Drive.baud_rate.__doc__
