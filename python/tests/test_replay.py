"""A recording as a test: the quorv_sim fixture and quorv.sim.Simulator replay recorded sessions."""
import json
import os

import pytest

import quorv
from quorv.sim import Simulator

# quorvctl --device ... --node 1 --record get_velocity.jsonl get VE JS, on a drive whose VE was
# 7.25 and JS 1.5 (values the simulator's model does not have).
RECORDING = os.path.join(os.path.dirname(__file__), "recordings", "get_velocity.jsonl")


@pytest.mark.quorv_sim(replay=RECORDING, fast=True)
def test_the_fixture_answers_as_the_recorded_drive(quorv_sim):
    with quorv.Line(quorv_sim.path, timeout_ms=200) as line:
        drive = line.drive(1)
        assert drive.read("VE") == 7.25
        assert drive.read("JS") == 1.5
    quorv_sim.stop()
    assert "replay: 2 of 2 recorded frames matched, 0 mismatches" in quorv_sim.stderr


def frame(text, address="1"):
    body = (address + text).encode("latin-1")
    return body + b"{" + bytes([~sum(body) & 0xFF]) + b"\r"


def test_a_frame_off_the_recording_is_reported_with_both_texts(tmp_path):
    # A recording written here, as the format document describes it.
    lines = [{"quorv_recording": 1, "started": "2026-01-01T00:00:00.000000Z", "tool": "test", "argv": []}]
    for t, direction, data in ((100, "sent", frame("VE")), (400, "received", frame("VE=7.250"))):
        lines.append({"t_us": t, "port": 1, "device": "/dev/ttyUSB0", "dir": direction,
                      "bytes": data.decode("latin-1"), "call": "ReadVelocity"})
    path = tmp_path / "field.jsonl"
    path.write_text("".join(json.dumps(line) + "\n" for line in lines))
    with Simulator(replay=str(path), fast=True) as sim:
        with quorv.Line(sim.path, timeout_ms=200) as line:
            assert line.drive(1).read("AC") == 0.0  # answered by the model
            assert line.drive(1).read("VE") == 7.25  # the recorded frame is still the next one
        sim.stop()
        assert 'node 1: the frame "1AC{' in sim.stderr
        assert 'does not match the recorded "1VE{' in sim.stderr


def test_fast_and_strict_need_a_recording():
    with pytest.raises(ValueError):
        Simulator(strict=True)
