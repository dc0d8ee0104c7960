"""Shared fixtures: a simulated drive on a line, and a line that fails in scripted ways."""
import pytest

import quorv
from quorv.sim import Simulator

# Fault rules of the line that fails: each mnemonic fails its own way.
FAULTS = ["VE:silent", "AC:badsum", "DE:busy", "JA:reject=4", "JS:reject=10"]


@pytest.fixture
def line(quorv_sim):
    with quorv.Line(quorv_sim.path, timeout_ms=200) as line:
        yield line


@pytest.fixture
def drive(line):
    return line.drive()


@pytest.fixture(scope="session")
def faulty_sim():
    with Simulator(faults=FAULTS) as sim:
        yield sim


@pytest.fixture
def faulty(faulty_sim):
    # A short time-out, so that the silent drive fails quickly (long enough for a loaded machine).
    with quorv.Line(faulty_sim.path, timeout_ms=100) as line:
        yield line.drive()
