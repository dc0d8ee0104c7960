"""scan.py: lists the drives of a multi-drop line, nodes 1 to 32, with their model revision.

    python3 scan.py DEVICE

Each node is asked with its own address character; a node that does not answer within the
execute time-out is not there. Prints one line per node that answered and the count.
"""
import sys

import quorv


def main(argv):
    if len(argv) != 2:
        print("usage: scan.py DEVICE", file=sys.stderr)
        return 2
    with quorv.Line(argv[1], 9600, timeout_ms=50) as line:
        nodes = line.scan()                          # ReadModelNumber for nodes 1..32
        for node in nodes:
            revision = line.execute("MV", node)      # the raw reply, e.g. "MV=1.00A"
            print("node %2d  %s" % (node, revision))
    print("%d nodes answered" % len(nodes))
    return 0 if nodes else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
