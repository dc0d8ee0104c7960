"""The simulator helper belongs to the process that started it."""
import subprocess
import sys

import pytest

# A child forked while the simulator runs lets go of it in each of these ways, then exits
# normally (its interpreter's shutdown collects what is left); the owner's line goes on.
_FORK = """
import gc, os, sys
import quorv
from quorv.sim import Simulator

sim = Simulator()
line = quorv.Line(sim.path, timeout_ms=200)
line.execute("VE3")
pid = os.fork()
if pid == 0:
    {child}
    sys.exit(0)
_, status = os.waitpid(pid, 0)
print(status, sim.running, line.execute("VE"))
line.close()
sim.stop()
print(sim.running)
"""

CHILD_ACTIONS = {
    "stop": "sim.stop()",
    "with-exit": "sim.__exit__(None, None, None)",
    "del": "del sim; gc.collect()",
    "exit": "pass",
    "control": "try:\n        sim.control('alarm 1 0008')\n    except RuntimeError:\n        pass",
}


@pytest.mark.parametrize("child", CHILD_ACTIONS.values(), ids=list(CHILD_ACTIONS))
def test_a_forked_child_never_stops_the_owners_simulator(child):
    run = subprocess.run([sys.executable, "-c", _FORK.format(child=child)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["0", "True", "VE=3.000", "False"]


def test_the_windows_names_are_looked_for(tmp_path, monkeypatch):
    # Windows names the programs NAME.exe, and takes paths written with / as well as \.
    from quorv import _loader
    program = tmp_path / "build" / "sim" / "quorv-sim.exe"
    program.parent.mkdir(parents=True)
    program.write_bytes(b"MZ")
    program.chmod(0o755)
    data = tmp_path / "inst" / "share" / "quorv" / "exports.json"
    data.parent.mkdir(parents=True)
    data.write_text("{}")
    monkeypatch.delenv("QUORV_SIM", raising=False)
    monkeypatch.delenv("QUORV_EXPORTS_JSON", raising=False)
    monkeypatch.setenv("QUORV_BUILD_DIR", str(tmp_path / "build"))
    monkeypatch.setattr(sys, "platform", "win32")
    monkeypatch.setattr(_loader.os, "sep", "\\")
    assert _loader.find_simulator()[0] == str(program)
    # An installed QuorvLib.dll (QUORV_LIBRARY=C:/QuorvLib/bin/QuorvLib.dll): the signature
    # data of its installation, not that of a build tree.
    assert _loader.find_exports((tmp_path / "inst" / "bin" / "QuorvLib.dll").as_posix())[0] == data


def test_a_line_served_on_a_tcp_port_as_on_windows():
    # quorv-sim.exe always serves --listen; its first line, socket://HOST:PORT, is the path.
    import quorv
    from quorv.sim import Simulator
    with Simulator(args=["--listen", "127.0.0.1:0"]) as sim, quorv.Line(sim.path, timeout_ms=200) as line:
        assert sim.path.startswith("socket://127.0.0.1:"), sim.path
        line.execute("VE3")
        assert line.execute("VE") == "VE=3.000"
        assert b"VE3" in b"".join(sim.received_frames())
