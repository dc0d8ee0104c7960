"""several_drives.py: every drive of a multi-drop line set up, moved and waited for together.

    python3 several_drives.py DEVICE

Scans the line, writes the same profile to every drive that answers, starts a move on each one
right after the other (the drives then move at the same time), waits until all have stopped,
prints where each one is and its status bits, and saves the settings in every drive.
"""
import sys

import quorv


def main(argv):
    if len(argv) != 2:
        print("usage: several_drives.py DEVICE", file=sys.stderr)
        return 2
    # A short time-out for the scan: a node without a drive costs one time-out.
    with quorv.Line(argv[1], timeout_ms=50) as line:
        drives = [line.drive(node) for node in line.scan()]
        line.timeout_ms = 200
        for drive in drives:                        # write: one drive after the other
            drive.velocity = 5.0                    # "3VE5.000" to node 3
            drive.acceleration_rate = 100.0
            drive.deceleration_rate = 100.0
            drive.enable()
        for i, drive in enumerate(drives):          # move: each call returns once it is started
            drive.rel_move(1000 * (i + 1))
        for drive in drives:                        # wait: until the last one has stopped
            drive.wait_until_stopped(timeout=30)
        for drive in drives:
            print(f"node {drive.node}: at {drive.immediate_position}, {drive.status()}")
            drive.save()                            # "SA": keeps the settings over a power cycle
        print(f"{len(drives)} drives moved")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
