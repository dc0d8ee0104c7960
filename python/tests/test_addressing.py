"""Strict addressing, the Line's default: on a multi-drop line a late reply of one node is never
taken as another node's."""
import asyncio
import ctypes

import pytest

import quorv
import quorv.aio

# Node 2 answers 150 ms after its frame, long after its read has given up (10 ms); its reply
# arrives during node 1's read, which node 1 answers after 400 ms.
LATE_NODE_2 = pytest.mark.quorv_sim(drives=2, settings={"1:VE": 1.0, "2:VE": 2.0},
                                    faults=["2/VE:delay=150#1", "1/VE:delay=400#1"])

# (keywords of the Line, the value that node 1's read returns)
CASES = {
    "default": ({}, 1.0),
    "strict": ({"strict_addressing": True}, 1.0),
    "off": ({"strict_addressing": False}, 2.0),  # node 2's reply, taken as node 1's
}


def reads(line):
    """Node 2's read that times out, then node 1's read during which node 2's reply comes."""
    line.timeout_ms = 10
    with pytest.raises(quorv.NoResponseError):
        line.drive(2).read("VE")
    line.timeout_ms = 1500
    return line.drive(1).read("VE")


@LATE_NODE_2
@pytest.mark.parametrize("keywords, value", CASES.values(), ids=list(CASES))
def test_line_takes_only_the_nodes_own_reply(quorv_sim, keywords, value):
    with quorv.Line(quorv_sim.path, **keywords) as line:
        assert reads(line) == value


@LATE_NODE_2
@pytest.mark.parametrize("keywords, value", CASES.values(), ids=list(CASES))
def test_aio_line_takes_only_the_nodes_own_reply(quorv_sim, keywords, value):
    async def main():
        async with quorv.aio.Line(quorv_sim.path, **keywords) as line:
            return await line.run(reads, line.sync)

    assert asyncio.run(main()) == value


@LATE_NODE_2
def test_the_raw_exports_keep_the_librarys_default(quorv_sim):
    # A port opened through quorv.lib, as a host of the C functions opens it: strict
    # addressing stays off, and node 1's read takes node 2's late reply.
    port = 9
    value = ctypes.c_double()
    quorv.lib.SetPortDevicePath(port, quorv_sim.path.encode())
    assert quorv.lib.Open(port, 9600) == 1
    try:
        assert quorv.lib.SetExecuteTimeOut(port, 10) == 1
        assert quorv.lib.ReadVelocity(port, 2, ctypes.byref(value)) == 0
        assert quorv.lib.SetExecuteTimeOut(port, 1500) == 1
        assert quorv.lib.ReadVelocity(port, 1, ctypes.byref(value)) == 1
    finally:
        quorv.lib.Close(port)
        quorv.lib.SetPortDevicePath(port, None)
    assert value.value == 2.0
