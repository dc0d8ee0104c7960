"""Lines that run unattended, as quorv.Line, quorv.Drive and quorv.aio give them: the settings
of the constructor and their properties, counters per node as NodeCounters, query_nodes with
its values decoded from the tables, and a silent node set aside."""
import asyncio
import re
import subprocess
import sys
from pathlib import Path

import pytest

import quorv
import quorv.aio
from quorv import _native
from quorv.sim import Simulator


def settled(sim):
    # The control lines act in order: once the frame log has answered, what came before it
    # has been done.
    sim.received_frames()


@pytest.fixture(scope="module")
def four():
    # Node 3 never answers.
    with Simulator(drives=4, faults=["3/*:silent"]) as sim:
        yield sim


def test_counters_are_the_records_fields_in_order():
    raw = _native.RECORDS["QuorvNodeCounters"]
    assert len(quorv.NodeCounters._fields) == len(raw._fields_)
    assert quorv.NodeCounters._fields[:4] == ("transactions", "answered", "timeouts",
                                              "checksum_errors")
    assert "round_trip_sum_us" in quorv.NodeCounters._fields


def test_constructor_settings_reach_the_port(four):
    with quorv.Line(four.path, timeout_ms=60, read_retries=2, quarantine=(2, 60000)) as line:
        assert (line.read_retries, line.quarantine) == (2, quorv.Quarantine(2, 60000))
        silent = line.drive(3)
        # The retry makes the second time-out in a row, which sets the node aside: the second
        # retry is not sent, and the next call is refused at once.
        with pytest.raises(quorv.NoResponseError):
            silent.velocity
        assert silent.quarantined
        with pytest.raises(quorv.NodeQuarantinedError):
            silent.velocity
        c = silent.counters
        assert (c.transactions, c.timeouts, c.retries, c.quarantined) == (2, 2, 1, 1)
        assert line.drive(1).counters.transactions == 0

        line.quarantine = None  # off lifts every quarantine
        assert not silent.quarantined and line.quarantine is None
        silent.reset_counters()
        assert silent.counters == quorv.NodeCounters(*[0] * len(quorv.NodeCounters._fields))


def test_settings_are_checked():
    with Simulator() as sim, quorv.Line(sim.path) as line:
        with pytest.raises(quorv.InvalidArgumentError):
            line.read_retries = 6
        assert line.read_retries == 0
        with pytest.raises(quorv.InvalidArgumentError):
            line.quarantine = (1, 0)
        with pytest.raises(TypeError):
            line.quarantine = 3  # type: ignore[assignment]
        assert line.quarantine is None
        line.auto_reopen = True
        assert line.auto_reopen
    with pytest.raises(quorv.PortNotOpenError):
        line.read_retries = 1


# (command, value text the simulator gives, decoded value)
DECODED = [
    ("SC", "0019", quorv.StatusFlags.MOTOR_ENABLED | quorv.StatusFlags.IN_POSITION
     | quorv.StatusFlags.MOVING),
    ("IP", "FFFFFFFB", -5),          # a counter: 32-bit two's complement
    ("IP", "7FFFFFFF", 2**31 - 1),
    ("IT", "FF9C", -10.0),           # scaled: signed 16-bit times 1/10
    ("IV0", "0078", 2.0),            # times 1/60
    ("IA1", "0CCC", 3276 / 3276 * 0xCCC / 3276),
    ("VE", "2.500", 2.5),            # a real parameter
    ("DL", "012", 10),               # base 0, as strtol reads it: octal
    ("DL", "0x1F", 31),              # and hexadecimal
]


@pytest.mark.parametrize("command,text,value", DECODED)
def test_query_nodes_decodes_from_the_tables(four, command, text, value):
    key = command[:2] if command != "IV0" else "IV0"
    four.set_value(2, key, text)
    settled(four)
    with quorv.Line(four.path, timeout_ms=60) as line:
        replies = line.query_nodes(command, [2, 3])
        assert [(r.node, r.code) for r in replies] == [(2, 0), (3, 102)]
        assert replies[0].value == text and replies[0].answered
        assert replies[0].decoded == pytest.approx(value) if isinstance(value, float) \
            else replies[0].decoded == value
        assert type(replies[0].decoded) is type(value)
        assert replies[1].decoded is None and replies[1].value == ""


def test_query_nodes_sweep_with_a_silent_node_quarantined(four):
    four.set_value(2, "IP", "FFFFFFFE")
    settled(four)
    with quorv.Line(four.path, timeout_ms=60, quarantine=(1, 60000)) as line:
        first = line.query_status(range(1, 5))
        assert [n for n, s in first.items() if s is None] == [3]
        assert all(quorv.StatusFlags.MOTOR_ENABLED in s for s in first.values() if s)
        sent = len(four.received_frames())
        positions = line.query_positions([1, 2, 3, 4])
        assert positions[2] == -2 and positions[3] is None
        # The quarantined node costs no frame: three nodes, three frames.
        assert len(four.received_frames()) - sent == 3
        assert [r.code for r in line.query_nodes("AL", [3])] == [107]
        assert line.drive(3).counters.quarantined == 2


@pytest.mark.parametrize("command,nodes,error", [
    ("JE", [1], quorv.InvalidArgumentError),    # not a read of the tables
    ("SC", [300], quorv.NodeAddressError),
    ("", [1], quorv.CommandEmptyError),
])
def test_query_nodes_refused_before_anything_is_sent(four, command, nodes, error):
    with quorv.Line(four.path) as line:
        sent = len(four.received_frames())
        with pytest.raises(error):
            line.query_nodes(command, nodes)
        assert len(four.received_frames()) == sent
        assert line.query_nodes("SC", []) == []


def test_aio_line_the_same(four):
    async def main():
        async with quorv.aio.Line(four.path, timeout_ms=60, quarantine=(1, 60000),
                                  read_retries=1) as line:
            replies = await line.query_nodes("SC", [1, 3, 4])
            assert [r.code for r in replies] == [0, 102, 0]
            assert line.drive(3).quarantined
            assert line.drive(3).counters.retries == 0  # set aside by the first attempt
            assert (await line.query_status([1]))[1] is not None
            assert line.counters(1).answered == 2
            line.reset_counters()
            assert line.drive(1).counters.answered == 0
            line.read_retries = 0
            assert line.read_retries == 0
    asyncio.run(main())


def test_the_how_to_example_runs_as_written():
    page = Path(__file__).resolve().parents[2] / "docs" / "howto" / "unattended.rst"
    block = re.search(r"^\.\. code-block:: python\n\n((?:(?:   .*)?\n)+)", page.read_text(), re.M)
    assert block, "no python block on the page"
    code = "\n".join(line[3:] for line in block.group(1).splitlines())
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    # What the page says it prints.
    assert out.stdout.splitlines() == [
        "1 0 MOTOR_ENABLED|IN_POSITION", "2 0 MOTOR_ENABLED|IN_POSITION", "3 102 None",
        "4 0 MOTOR_ENABLED|IN_POSITION", "{1: 0, 2: 0, 3: None, 4: 0}", "True 2"]
