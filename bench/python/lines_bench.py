#!/usr/bin/env python3
"""8 lines at once from Python, over quorv-sim with wire timing, line concurrency off and on.

    bench/python/lines_bench.py [--seconds S] [--baud B]...

For each baud rate (default 9600 and 115200) prints the total transactions per second of
Drive.read("VE") over 8 lines, with line concurrency off and on, and the ratio on/off: once
with 8 Python threads (one per line) and once with 8 asyncio tasks on 8 quorv.aio lines from
one event loop. Run with the environment of the package's tests (QUORV_LIBRARY,
QUORV_EXPORTS_JSON, QUORV_SIM) or from a build tree at build/ beside the sources; PYTHONPATH
must reach python/.
"""
import argparse
import asyncio
import contextlib
import threading
import time

import quorv
import quorv.aio
from quorv.sim import Simulator

LINES = 8
FAILURES = []  # transactions that failed (a lock wait of more than 500 ms with concurrency off)


def threads_rate(sims, baud, seconds):
    lines = [quorv.Line(s.path, baud, timeout_ms=500) for s in sims]
    try:
        counts = [0] * LINES
        stop = threading.Event()

        def run(i):
            drive = lines[i].drive(1)
            while not stop.is_set():
                try:
                    drive.read("VE")
                    counts[i] += 1
                except quorv.QuorvError as e:
                    FAILURES.append(e)

        workers = [threading.Thread(target=run, args=(i,)) for i in range(LINES)]
        start = time.monotonic()
        for w in workers:
            w.start()
        time.sleep(seconds)
        stop.set()
        for w in workers:
            w.join()
        return sum(counts) / (time.monotonic() - start)
    finally:
        for line in lines:
            line.close()


def asyncio_rate(sims, baud, seconds):
    async def main():
        async with contextlib.AsyncExitStack() as stack:
            lines = [await stack.enter_async_context(quorv.aio.Line(s.path, baud, timeout_ms=500))
                     for s in sims]
            end = time.monotonic() + seconds

            async def reads(line):
                drive, n = line.drive(1), 0
                while time.monotonic() < end:
                    try:
                        await drive.read("VE")
                        n += 1
                    except quorv.QuorvError as e:
                        FAILURES.append(e)
                return n

            start = time.monotonic()
            counts = await asyncio.gather(*(reads(line) for line in lines))
            return sum(counts) / (time.monotonic() - start)

    return asyncio.run(main())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--baud", type=int, action="append")
    args = parser.parse_args()
    print(f"{LINES} lines, quorv-sim --wire, Drive.read('VE'), {args.seconds} s per figure")
    sims = [Simulator(wire=True) for _ in range(LINES)]
    try:
        for baud in args.baud or [9600, 115200]:
            for name, rate in (("threads", threads_rate), ("asyncio", asyncio_rate)):
                quorv.set_line_concurrency(False)
                off = rate(sims, baud, args.seconds)
                quorv.set_line_concurrency(True)
                on = rate(sims, baud, args.seconds)
                quorv.set_line_concurrency(False)
                print(f"{baud:6d} baud, 8 {name}: off {off:8.1f} tx/s, on {on:8.1f} tx/s, "
                      f"on/off {on / off:.2f}x")
    finally:
        for s in sims:
            s.stop()
    codes = sorted({e.code for e in FAILURES})
    print(f"failed transactions: {len(FAILURES)}" + (f" (codes {codes})" if codes else ""))


if __name__ == "__main__":
    main()
