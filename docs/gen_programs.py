#!/usr/bin/env python3
"""Writes the reference pages of quorvctl and quorv-sim from the programs' own --help output.

    gen_programs.py QUORVCTL QUORV_SIM OUT_DIR [QUORV_EDGE]

With QUORV_EDGE also quorv-edge's page and the list of the metrics it publishes, from
quorv-edge --list-metrics (made from the library's tables); a build without the edge node
(no libmosquitto) gets pages that say so.

The pages show the help text as the programs print it, so they follow every change of the
programs' options and messages; the man pages are made from the same output (help2man).
"""
import os
import subprocess
import sys


def page(program, title, out):
    name = os.path.basename(program)
    text = subprocess.run([program, "--help"], check=True, capture_output=True,
                          text=True).stdout
    body = ["..  This file is generated from %s --help by docs/gen_programs.py.\n\n" % name,
            ".. _program-%s:\n\n" % name, title + "\n" + "=" * len(title) + "\n\n",
            "The text of ``%s --help``, as the program prints it (the man page %s(1), "
            "installed by ``cmake --install``, is made from the same text).\n\n" % (name, name),
            "::\n\n"]
    body += ["   " + line if line else "" for line in text.splitlines()]
    with open(os.path.join(out, name + ".rst"), "w") as fh:
        fh.write("".join(body[:5]) + "\n".join(body[5:]) + "\n")


def edge_pages(program, out):
    metrics = os.path.join(out, "edge-metrics.rst")
    head = ("..  This file is generated from quorv-edge --list-metrics by docs/gen_programs.py.\n\n"
            "The metrics of quorv-edge\n=========================\n\n")
    if not program:
        with open(os.path.join(out, "quorv-edge.rst"), "w") as fh:
            fh.write("quorv-edge\n==========\n\nThis build has no quorv-edge (it needs libmosquitto).\n")
        with open(metrics, "w") as fh:
            fh.write(head + "This build has no quorv-edge (it needs libmosquitto).\n")
        return
    page(program, "quorv-edge", out)
    text = subprocess.run([program, "--list-metrics"], check=True, capture_output=True,
                          text=True).stdout
    with open(metrics, "w") as fh:
        fh.write(head + "What the births name, in their order: the edge node's metrics, then each "
                 "drive's, made from the library's tables (the status and alarm bits of "
                 "``status.def``, the readings and parameters of the other tables).\n\n" + text)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit("usage: gen_programs.py QUORVCTL QUORV_SIM OUT_DIR [QUORV_EDGE]")
    os.makedirs(sys.argv[3], exist_ok=True)
    page(sys.argv[1], "quorvctl", sys.argv[3])
    page(sys.argv[2], "quorv-sim", sys.argv[3])
    edge_pages(sys.argv[4] if len(sys.argv) == 5 else None, sys.argv[3])


if __name__ == "__main__":
    main()
