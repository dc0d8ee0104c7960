"""quorv.config: a drive's configuration saved, compared and loaded from Python, in the bytes
that quorvctl config writes and reads (each side reads the other's files), with the frames the
simulated drive received showing what a load sends."""
import asyncio
import os
import subprocess
import tomllib

import pytest

import quorv
import quorv.aio
import quorv.config as qc
from quorv.sim import Simulator

# Node 1 set up with values of every kind (channels and homing indexes of the servo included).
SET_UP = {"1:AC": "100.000", "1:VE": "2.500", "1:DE": "50.000", "1:DI": "-400", "1:KP": "1200",
          "1:CM": "7", "1:AD2": "5", "1:HV1": "3.500", "1:MO3": "1"}


def quorvctl(sim, *args):
    program = os.environ.get("QUORVCTL")
    if not program:
        pytest.skip("QUORVCTL (the path of quorvctl) is not set")
    return subprocess.run([program, "--device", sim.path, "--timeout", "40", *args],
                          capture_output=True, text=True, timeout=60)


def without_tool_and_time(text):
    return [line for line in text.splitlines() if not line.startswith(("tool = ", "saved = "))]


def texts(sim, since=0):
    """The command texts the simulated line received (the address, checksum trailer and CR
    taken off): "VE" a query, "VE2.500" a write, "HV13.500" a write of HV[1]."""
    return [f[1:f.rindex(b"{")].decode("latin-1") for f in sim.received_frames()[since:]]


def query(label):
    """The drive's query of a label: "HV[1]" -> "HV1", "AI/omni" -> "AI"."""
    return label.split("/")[0].replace("[", "").replace("]", "")


def writes(sent, config):
    """What of sent is no query of the configuration's parameters nor of the identity."""
    queries = {"MN", "MV"} | {query(label) for label in config.values()}
    return [t for t in sent if t not in queries]


@pytest.fixture
def servo_line():
    with Simulator(drives=3, settings=SET_UP, args=["--model", "servo"]) as sim:
        yield sim


# The same bytes as quorvctl config save, but for the tool and the time, for a model whose
# indexes are known and one whose are not (whose file says so in a note).
@pytest.mark.parametrize("model", ["servo", "stepper", "universal"])
def test_save_writes_the_bytes_of_quorvctl(tmp_path, model):
    settings = {k: v for k, v in SET_UP.items() if model == "servo" or k not in ("1:AD2", "1:MO3")}
    with Simulator(drives=1, settings=settings, args=["--model", model]) as sim:
        theirs = tmp_path / "quorvctl.toml"
        r = quorvctl(sim, "--node", "1", "config", "save", str(theirs))
        assert r.returncode == 0, r.stderr
        with quorv.Line(sim.path) as line:
            saved = line.drive(1).save_config(tmp_path / "python.toml")
    ours = (tmp_path / "python.toml").read_bytes()
    assert without_tool_and_time(ours.decode()) == without_tool_and_time(theirs.read_text())
    assert ours == qc.dumps(saved).encode()
    assert b"\r" not in ours
    # Read back: the same values (and, but for the note of a model whose indexes are not
    # known, the same bytes written again).
    for path in (tmp_path / "python.toml", theirs):
        again = qc.read(path)
        assert qc.diff(again, saved) == [] and again.drive.node == 1
        if model != "universal":
            assert qc.dumps(again) == path.read_text()
    assert tomllib.loads(ours.decode())["drive"][0]["parameters"]["VE"] == 2.5


# On a model whose indexes are not known, saving into a file again reads the indexes it names,
# as quorvctl does.
def test_save_again_reads_the_indexes_the_file_names(tmp_path):
    with Simulator(drives=1, settings={"1:HV2": "4.250"}, args=["--model", "universal"]) as sim:
        with quorv.Line(sim.path) as line:
            text = line.drive(1).save_config().dumps()
            assert '"HV[2]"' not in text
            for path in (tmp_path / "python.toml", tmp_path / "quorvctl.toml"):
                path.write_text(text.replace("[drive.read_only]", '"HV[2]" = 0.000\n\n[drive.read_only]'))
            again = line.drive(1).save_config(tmp_path / "python.toml")
        assert again.drive["HV[2]"] == 4.25
        assert quorvctl(sim, "--node", "1", "config", "save", str(tmp_path / "quorvctl.toml")).returncode == 0
    assert without_tool_and_time((tmp_path / "python.toml").read_text()) == \
        without_tool_and_time((tmp_path / "quorvctl.toml").read_text())


# Each reads the other's files: Python's file loaded by quorvctl, quorvctl's by Python, and
# the drives then the same.
def test_quorvctl_and_python_load_each_others_files(tmp_path, servo_line):
    sim = servo_line
    with quorv.Line(sim.path) as line:
        line.drive(1).save_config(tmp_path / "python.toml")
    r = quorvctl(sim, "--node", "2", "config", "load", str(tmp_path / "python.toml"))
    assert r.returncode == 0, r.stdout + r.stderr
    assert quorvctl(sim, "config", "diff", "node:1", "node:2").returncode == 0

    r = quorvctl(sim, "--node", "1", "config", "save", str(tmp_path / "quorvctl.toml"))
    assert r.returncode == 0, r.stderr
    with quorv.Line(sim.path) as line:
        result = line.drive(3).load_config(tmp_path / "quorvctl.toml")
        assert result.complete and len(result.written) == len(SET_UP)
        assert qc.diff(line.drive(1), line.drive(3)) == []


def test_diff_names_exactly_the_values_that_differ(tmp_path, servo_line):
    with quorv.Line(servo_line.path) as line:
        one = line.drive(1).save_config()
        line.drive(2).load_config(one)
        line.drive(2).write("VE", 7.25)
        line.drive(2).write("HV", 1.0, 1)
        line.drive(2).write("KP", 900)
        line.drive(1).save_config(tmp_path / "one.toml")
        differences = qc.diff(tmp_path / "one.toml", line.drive(2))
    assert differences == [qc.Difference("KP", 1200, 900), qc.Difference("VE", 2.5, 7.25),
                           qc.Difference("HV[1]", 3.5, 1.0)]
    # The node and the time are not compared; a real at the drive's precision.
    other = qc.loads(qc.dumps(one).replace("node = 1", "node = 9").replace('VE = 2.500', 'VE = 2.5'))
    assert qc.diff(one, other) == []


# A load compares first, writes only what differs, reads each value back right after it, and
# ends with SA; a dry run sends reads only.
def test_load_writes_only_what_differs_and_reads_each_back(servo_line):
    sim = servo_line
    with quorv.Line(sim.path) as line:
        file = line.drive(1).save_config().drive
        line.drive(2).write("KP", 1200)  # already as the file has it: not written again
        dry = line.drive(2).load_config(file, dry_run=True)
        assert [c.label for c in dry.changes] == ["CM", "DI", "AC", "DE", "VE", "AD[2]", "MO[3]", "HV[1]"]
        assert dry.written == [] and not dry.saved
        before = len(sim.received_frames())
        line.drive(2).load_config(file, dry_run=True)
        assert writes(texts(sim, before), file) == [], "a dry run sent more than reads"

        before = len(sim.received_frames())
        result = line.drive(2).load_config(file, save=True)
    assert result.complete and result.saved and result.written == dry.changes
    sent = texts(sim, before)
    assert writes(sent, file) == ["CM7", "DI-400", "AC100.000", "DE50.000", "VE2.500", "AD25", "MO31",
                                  "HV13.500", "SA"]
    for label, text in zip([c.label for c in result.written], writes(sent, file)):
        at = sent.index(text)
        assert sent[at + 1] == query(label), f"{text} not read back at once: {sent[at:at + 2]}"
    assert sent[-1] == "SA"


# A drive that stops answering after 5 writes: the load stops there, says which values were
# written and which not, sends no SA, and a power cycle brings the old values back.
def test_a_load_that_stops_halfway_sends_no_sa(servo_line):
    sim = servo_line
    with quorv.Line(sim.path, timeout_ms=100) as line:
        file = line.drive(1).save_config()
        old = line.drive(2).save_config()
        sim.add_fault("2/*:hang=5")
        sim.received_frames()  # a control line acts before the answer to the frames after it
        with pytest.raises(qc.LoadError) as caught:
            line.drive(2).load_config(file, save=True)
        result = caught.value.result
        # The fifth write is taken, but its read-back has no answer.
        assert [c.label for c in result.written] == ["CM", "DI", "KP", "AC"]
        assert result.stopped is not None and result.stopped.label == "DE"
        assert result.why == "read back failed" and result.stopped_value_sent
        assert [c.label for c in result.not_written] == ["VE", "AD[2]", "MO[3]", "HV[1]"]
        assert not result.saved and isinstance(caught.value.__cause__, quorv.NoResponseError)
        assert "no SA was sent" in str(caught.value) and "not written HV[1]" in str(caught.value)
        assert "SA" not in texts(sim)
        sim.control("power-cycle 2")
        sim.received_frames()
        assert qc.diff(old, line.drive(2)) == []


# A file of another model is refused before anything is written, naming both models;
# any_model loads it and leaves out what the drive has not.
def test_a_file_of_another_model_is_refused():
    with Simulator(drives=2, settings={"1:VE": "4.000", "1:MR": "8"},
                   args=["--model", "1:stepper", "--model", "2:servo"]) as sim, quorv.Line(sim.path) as line:
        file = line.drive(1).save_config()
        before = len(sim.received_frames())
        with pytest.raises(qc.ModelMismatchError, match=r"model 83 \('S'\).*node 2 is model 90 \('Z'\)"):
            line.drive(2).load_config(file)
        assert writes(texts(sim, before), file.drive) == []
        result = line.drive(2).load_config(file, any_model=True)
        assert "MR" in result.missing and result.complete
        assert line.drive(2).read("VE") == 4.0


# A servo's file onto a stepper: its channel entries are missing without a frame, for the
# stepper takes "AD1" as the write AD = 1; the dry run sends reads only (a bare mnemonic, or a
# homing index the stepper has).
def test_a_servo_file_sends_no_channel_text_to_a_stepper():
    channels = ("AD", "FA", "FI", "MO", "AV", "JC")
    with Simulator(drives=2, settings={**SET_UP, "2:AD": "7"},
                   args=["--model", "1:servo", "--model", "2:stepper"]) as sim, quorv.Line(sim.path) as line:
        file = line.drive(1).save_config()
        stepper = line.drive(2)
        for dry_run in (True, False):
            before = len(sim.received_frames())
            result = stepper.load_config(file, dry_run=dry_run, any_model=True)
            sent = texts(sim, before)
            assert [t for t in sent if len(t) > 2 and t[:2] in channels] == []
            if dry_run:
                assert [t for t in sent if len(t) > 2 and not (t[:2] in ("HA", "HL", "HV") and t[2:].isdigit())] == []
            assert {"AD[1]", "AD[2]", "FI[4]", "MO[3]"} <= set(result.missing)
        assert stepper.read("AD") == 7


# Files that are no configuration are refused, each with what is wrong.
@pytest.mark.parametrize("text, why", [
    ('tool = "t"\nsaved = "s"\n[[drive]]\nmodel = 90\n', "no 'format = 1'"),
    ('format = 1\ntool = "t"\nsaved = "s"\n', "no \\[\\[drive\\]\\]"),
    ('format = 1\ntool = "t"\nsaved = "s"\n[[drive]]\nnode = 1\n', "has no model"),
    ('format = 1\ntool = "t"\nsaved = "s"\n[[drive]]\nmodel = 90\n[drive.parameters]\nVX = 1\n', "VX"),
    ('format = 1\ntool = "t"\nsaved = "s"\n[[drive]]\nmodel = 90\n[drive.parameters]\nCM = 300\n', "out of range"),
    ('format = 1\ntool = "t"\nsaved = "s"\n[[drive]]\nmodel = 90\n[drive.parameters]\nBR = 1\n', "read-only"),
    ('format = 1\ntool = "t"\nsaved = "s"\n[[drive]]\nmodel = 90\n[drive.parameters]\nVE = "fast"\n', "takes a number"),
    ('format = 1\ntool = "t"\nsaved = "s"\n[[drive]]\nmodel = 90\n[drive.parameters]\nSP = 0\n', "no part of a configuration"),
    ('format = 1\ntool = "t"\nsaved = "s"\n[[drive]]\nmodel = 90\n[drive.parameters]\nHV = 1.0\n', "needs an index"),
    ('format = 1\ntool = "t"\nsaved = "s"\n[[drive]]\nmodel = 90\n[drive.parameters]\n"HV[1]" = 1.0\n"hv[1]" = 2.0\n',
     "given twice"),
    ('format = 1\ntool = "t"\nsaved = "s"\n[[drive]]\nmodel = 90\n[drive.params]\n', "unknown key 'params'"),
])
def test_broken_files_are_refused(text, why):
    with pytest.raises(qc.FormatError, match=why):
        qc.loads(text)


def test_aio_saves_and_loads(servo_line):
    async def main():
        async with quorv.aio.Line(servo_line.path) as line:
            file = await line.drive(1).save_config()
            result = await line.drive(2).load_config(file)
            return file, result, await line.drive(2).save_config()
    file, result, after = asyncio.run(main())
    assert result.complete and len(result.written) == len(SET_UP)
    assert qc.diff(file, after) == []
