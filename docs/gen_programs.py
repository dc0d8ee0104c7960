#!/usr/bin/env python3
"""Writes the reference pages of quorvctl and quorv-sim from the programs' own --help output.

    gen_programs.py QUORVCTL QUORV_SIM OUT_DIR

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


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: gen_programs.py QUORVCTL QUORV_SIM OUT_DIR")
    os.makedirs(sys.argv[3], exist_ok=True)
    page(sys.argv[1], "quorvctl", sys.argv[3])
    page(sys.argv[2], "quorv-sim", sys.argv[3])


if __name__ == "__main__":
    main()
