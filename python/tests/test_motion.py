"""Moves to their targets, status and alarm flags, the line as a context manager."""
import pytest

import quorv
from quorv import AlarmFlags, StatusFlags


@pytest.mark.parametrize("move,target", [("rel", 4000), ("abs", -2500)])
def test_move_reaches_its_target(drive, move, target):
    drive.enable()
    if move == "rel":
        drive.rel_move(target, velocity=2, accel=100, decel=100)
    else:
        drive.abs_move(target, velocity=2, accel=100, decel=100)
    drive.wait_until_stopped(timeout=20)
    assert drive.immediate_position == target
    assert StatusFlags.MOVING not in drive.status()


def test_wait_until_stopped_is_bounded(drive):
    drive.enable()
    drive.rel_move(10**6, velocity=0.5)  # 100 s of motion
    assert StatusFlags.MOVING in drive.status()
    with pytest.raises(TimeoutError):
        drive.wait_until_stopped(timeout=0.1)
    drive.stop()
    drive.wait_until_stopped(timeout=5)
    assert 0 < drive.immediate_position < 10**6


def test_status_flags_follow_enable(drive):
    drive.enable()
    assert StatusFlags.MOTOR_ENABLED in drive.status()
    drive.disable()
    assert StatusFlags.MOTOR_ENABLED not in drive.status()


def test_alarm_flags_from_the_alarm_table(quorv_sim, drive):
    assert drive.alarms() == AlarmFlags(0)
    quorv_sim.set_alarm(1, AlarmFlags.OVER_TEMP | AlarmFlags.CCW_LIMIT)
    import time
    deadline = time.monotonic() + 5
    while not drive.alarms() and time.monotonic() < deadline:
        time.sleep(0.01)  # the control line acts shortly after it is written
    assert drive.alarms() == AlarmFlags.OVER_TEMP | AlarmFlags.CCW_LIMIT
    assert StatusFlags.IN_ALARM in drive.status()


def test_context_manager_closes_on_exception(quorv_sim):
    with pytest.raises(RuntimeError):
        with quorv.Line(quorv_sim.path) as line:
            port = line.port
            assert quorv.lib.IsOpen(port) == 1
            raise RuntimeError("boom")
    assert quorv.lib.IsOpen(port) == 0
    assert not line.is_open
    # The number is free again and the device can be opened anew.
    with quorv.Line(quorv_sim.path) as again:
        assert again.drive().velocity == 0.0


def test_scan_finds_the_drives(quorv_sim):
    with quorv.Line(quorv_sim.path, timeout_ms=60) as line:
        assert line.scan() == [1]
