"""pytest plugin of the quorv package: the fixture ``quorv_sim``, a running simulator.

Installed with the package, pytest loads it by itself (entry point ``pytest11``). A test takes
``quorv_sim`` and opens a line on ``quorv_sim.path``; the mark ``quorv_sim`` passes options to
the simulator:

    @pytest.mark.quorv_sim(drives=3, faults=["2/VE:busy"])
    def test_busy(quorv_sim):
        with quorv.Line(quorv_sim.path) as line:
            ...

A recording (quorvctl --record FILE) becomes a test with ``replay``: the line answers as the
recorded drives did (``fast=True`` without the recorded delays, ``strict=True`` to stop at the
first frame that does not match; mismatches are in ``quorv_sim.stderr`` after ``stop()``):

    @pytest.mark.quorv_sim(replay="recordings/get_velocity.jsonl", fast=True)
    def test_field_values(quorv_sim):
        ...
"""
from __future__ import annotations

from typing import Iterator

import pytest

from .sim import Simulator


def pytest_configure(config: pytest.Config) -> None:
    """Registers the mark quorv_sim, so that pytest --strict-markers takes it."""
    config.addinivalue_line(
        "markers", "quorv_sim(**options): options of the simulator of the quorv_sim fixture "
        "(drives, faults, settings, time_scale, checksum, replay, fast, strict, args)")


@pytest.fixture
def quorv_sim(request: pytest.FixtureRequest) -> Iterator[Simulator]:
    """A quorv-sim line for the test, stopped after it (options from the quorv_sim mark)."""
    marker = request.node.get_closest_marker("quorv_sim")
    options = dict(marker.kwargs) if marker is not None else {}
    with Simulator(**options) as sim:
        yield sim
