"""Tests of one's own against the simulator: the fixture quorv_sim of the quorv package.

    python3 -m pytest -p quorv.pytest_plugin test_with_simulator.py

(Installed with pip, the package registers the plugin by itself; -p names it when the package is
used from the tree.) Each test gets a fresh simulated line; the mark passes its options.
"""
import pytest

import quorv


def test_velocity_round_trip(quorv_sim):
    with quorv.Line(quorv_sim.path, timeout_ms=100) as line:
        drive = line.drive()
        drive.velocity = 2.5                       # "VE2.500"
        assert drive.velocity == 2.5


@pytest.mark.quorv_sim(drives=3, faults=["2/VE:busy#1"])
def test_a_busy_drive_is_reported_once(quorv_sim):
    with quorv.Line(quorv_sim.path, timeout_ms=100) as line:
        assert line.scan() == [1, 2, 3]
        with pytest.raises(quorv.DriveBusyError) as failure:
            line.drive(2).velocity = 4.0           # the fault answers "*" once
        assert failure.value.code == 112
        line.drive(2).velocity = 4.0               # then the drive takes it
        assert line.drive(2).velocity == 4.0


@pytest.mark.quorv_sim(faults=["IP:silent"])
def test_a_silent_drive_times_out(quorv_sim):
    with quorv.Line(quorv_sim.path, timeout_ms=50) as line:
        with pytest.raises(quorv.NoResponseError) as failure:
            line.drive().immediate_position
        assert failure.value.code == 102 and failure.value.command == "IP"
