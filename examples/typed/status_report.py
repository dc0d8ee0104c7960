"""A typed script on the package: mypy --strict checks it in the test suite (python_typing).

    python3 status_report.py DEVICE [NODE...]

Prints each node's status bits by name, its position and its velocity, and doubles the
acceleration of a drive whose motor is enabled.
"""
import sys
from typing import List

import quorv


def report(drive: quorv.Drive) -> str:
    status = drive.status()
    position: int = drive.immediate_position
    velocity: float = drive.velocity
    if status.IsMotorEnabled and not status.IsMoving:
        drive.acceleration_rate = drive.acceleration_rate * 2
    homing: float = drive.homing_velocity[1]
    return f"node {drive.node}: {status} at {position}, VE={velocity:.3f}, HV1={homing:.3f}"


def main(argv: List[str]) -> int:
    with quorv.Line(argv[1]) as line:
        # An export called as it is (typed from the tables too): 1 while the port is open.
        if quorv.lib.IsOpen(line.port) != 1:
            return 1
        nodes = [int(n) for n in argv[2:]] or line.scan()
        for node in nodes:
            print(report(line.drive(node)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
