"""first_move.py: enables a drive, moves it by a distance and waits until it is there.

    python3 first_move.py DEVICE [DISTANCE]

DEVICE is the drive's serial device (/dev/ttyUSB0, or the pty that quorv-sim prints). Exits 0
when the drive ends at its start position plus DISTANCE (default 4000 steps).
"""
import sys

import quorv


def main(argv):
    if len(argv) not in (2, 3):
        print("usage: first_move.py DEVICE [DISTANCE]", file=sys.stderr)
        return 2
    distance = int(argv[2]) if len(argv) == 3 else 4000
    try:
        with quorv.Line(argv[1], 9600, timeout_ms=100) as line:
            drive = line.drive()                    # node 0: the drive alone on its line
            drive.enable()                          # "ME"
            start = drive.immediate_position        # "IP"
            drive.rel_move(distance, velocity=5.0, accel=100.0, decel=100.0)
            drive.wait_until_stopped(timeout=30)    # polls the status code ("SC")
            position = drive.immediate_position
    except quorv.QuorvError as e:                   # code, message and command of the failure
        print("first_move: error %d: %s (command %r)" % (e.code, e.message, e.command),
              file=sys.stderr)
        return 1
    print("moved from %d to %d" % (start, position))
    return 0 if position == start + distance else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
