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
