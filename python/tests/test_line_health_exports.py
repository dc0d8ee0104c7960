"""The line-health exports through the package's generic callers: a record handed back, the
quarantine question answered yes or no, QueryNodes' arrays, code 107's class."""
import ctypes

import pytest

import quorv
from quorv import _core, _native
from quorv.sim import Simulator


@pytest.fixture
def two_drives():
    # Node 2 never answers.
    with Simulator(drives=2, faults=["2/*:silent"]) as sim:
        with quorv.Line(sim.path, timeout_ms=100) as line:
            yield line


def test_counters_quarantine_and_query_nodes(two_drives):
    port = two_drives.port
    assert _core.invoke("IsNodeQuarantined", (port, 2)) is False
    assert _core.invoke("SetNodeQuarantine", (port, 1, 60000)) is None
    with pytest.raises(quorv.NoResponseError):
        _core.invoke("ReadVelocity", (port, 2))
    assert _core.invoke("IsNodeQuarantined", (port, 2)) is True
    with pytest.raises(quorv.NodeQuarantinedError) as info:
        _core.invoke("ReadVelocity", (port, 2))
    assert (info.value.code, info.value.command) == (107, "VE")

    counters = _core.invoke("GetNodeCounters", (port, 2))
    assert (counters.transactions, counters.timeouts, counters.quarantined) == (1, 1, 1)

    reply = _native.RECORDS["QuorvNodeReply"]
    replies = (reply * 2)()
    nodes = (ctypes.c_int * 2)(1, 2)
    assert _core.invoke("QueryNodes", (port, nodes, 2, "SC", replies)) == 1
    assert [(r.node, r.code) for r in replies] == [(1, 0), (2, 107)]
    assert bytes(replies[0].value).rstrip(b"\0") != b""
