#!/usr/bin/env python3
"""What the Python package costs on top of the library, on a pty against quorv-sim.

    bench/python/transaction_bench.py [--rounds N] [--blocks B]

Prints, from one run:
  1. wall time of a Drive.read("VE") transaction over that of the bare ctypes call of
     ReadVelocity (the median of the ratios of interleaved blocks, so that drifts of a shared
     machine cancel out);
  2. CPU time of this process per transaction: the package's Drive.read("VE") against a
     python3-serial script that frames the same command, reads and checks the reply by hand,
     on the same pty (blocks interleaved; each side opens the line for its block).
Run with the environment of the package's tests (QUORV_LIBRARY, QUORV_EXPORTS_JSON, QUORV_SIM)
or from a build tree at build/ beside the sources; PYTHONPATH must reach python/.
"""
import argparse
import ctypes
import statistics
import time

import serial  # python3-serial

import quorv
from quorv.sim import Simulator


def checksum(data: bytes) -> int:
    return ~sum(data) & 0xFF


def pyserial_block(path: str, rounds: int) -> float:
    """The same transaction by hand: frame, write, read to the trailer, check, parse."""
    with serial.Serial(path, 9600, timeout=1) as port:
        frame = b"VE{" + bytes([checksum(b"VE")]) + b"\r"
        start = time.process_time()
        for _ in range(rounds):
            port.reset_input_buffer()
            port.write(frame)
            reply = port.read_until(b"{")
            trailer = port.read(2)
            if len(trailer) != 2 or trailer[1:] != b"\r" or trailer[0] != checksum(reply[:-1]):
                raise RuntimeError(f"bad reply {reply + trailer!r}")
            key, _, value = reply[:-1].decode("ascii").partition("=")
            if key != "VE":
                raise RuntimeError(f"unexpected reply {reply!r}")
            float(value)
        return time.process_time() - start


def package_block(path: str, rounds: int, bare: bool):
    with quorv.Line(path, timeout_ms=500) as line:
        drive = line.drive()
        read_velocity = quorv.lib.ReadVelocity
        value = ctypes.c_double()
        port = line.port
        wall, cpu = time.perf_counter(), time.process_time()
        if bare:
            for _ in range(rounds):
                if read_velocity(port, 0, ctypes.byref(value)) != 1:
                    raise RuntimeError("ReadVelocity failed")
        else:
            for _ in range(rounds):
                drive.read("VE")
        return time.perf_counter() - wall, time.process_time() - cpu


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=300, help="transactions per block")
    ap.add_argument("--blocks", type=int, default=10, help="blocks of each kind")
    args = ap.parse_args()
    n = args.rounds
    wall_ratios, cpu_ratios = [], []
    pkg_wall, bare_wall, pkg_cpu, ser_cpu = [], [], [], []
    with Simulator() as sim:
        package_block(sim.path, 50, False)  # warm-up
        for _ in range(args.blocks):
            w_pkg, c_pkg = package_block(sim.path, n, False)
            w_bare, _ = package_block(sim.path, n, True)
            c_ser = pyserial_block(sim.path, n)
            wall_ratios.append(w_pkg / w_bare)
            cpu_ratios.append(c_ser / c_pkg)
            pkg_wall.append(w_pkg / n)
            bare_wall.append(w_bare / n)
            pkg_cpu.append(c_pkg / n)
            ser_cpu.append(c_ser / n)
    us = 1e6
    print(f"{args.blocks} blocks of {n} transactions each, quorv-sim on {sim.path}")
    print(f"wall per transaction: Drive.read('VE') {statistics.median(pkg_wall) * us:.1f} us, "
          f"bare ctypes ReadVelocity {statistics.median(bare_wall) * us:.1f} us")
    print(f"  Drive.read / bare ctypes (median of block ratios): "
          f"{statistics.median(wall_ratios):.3f}  (goal <= 1.3)")
    print(f"CPU of this process per transaction: package {statistics.median(pkg_cpu) * us:.1f} us, "
          f"python3-serial by hand {statistics.median(ser_cpu) * us:.1f} us")
    print(f"  python3-serial / package (median of block ratios): "
          f"{statistics.median(cpu_ratios):.2f}x  (goal >= 3)")


if __name__ == "__main__":
    main()
