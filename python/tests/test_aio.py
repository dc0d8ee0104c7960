"""quorv.aio: many lines from one event loop, cancellation, failures as exceptions."""
import asyncio
import contextlib
import threading
import time

import pytest

import quorv
import quorv.aio
from quorv.sim import Simulator

LINES = 8


@pytest.fixture
def concurrency():
    quorv.set_line_concurrency(True)
    yield
    quorv.set_line_concurrency(False)


def test_one_loop_drives_many_lines_and_each_answer_is_its_own(concurrency):
    # Every line's drive holds a velocity of its own; 8 lines read side by side, 20 rounds.
    sims = [Simulator(settings={"1:VE": f"{i + 1}.5"}) for i in range(LINES)]
    try:
        async def main():
            async with contextlib.AsyncExitStack() as stack:
                lines = [await stack.enter_async_context(quorv.aio.Line(s.path, timeout_ms=500))
                         for s in sims]
                drives = [line.drive(1) for line in lines]
                threads = set()

                async def reads(i):
                    values = []
                    for _ in range(20):
                        values.append(await drives[i].read("VE"))
                        threads.add(threading.current_thread())
                    return values

                results = await asyncio.gather(*(reads(i) for i in range(LINES)))
                assert threads == {threading.main_thread()}, "the awaits resume on the loop"
                return results

        results = asyncio.run(main())
        assert results == [[i + 1.5] * 20 for i in range(LINES)]
    finally:
        for s in sims:
            s.stop()


def test_calls_of_one_line_run_in_order_on_its_worker(concurrency):
    with Simulator() as sim:
        async def main():
            async with quorv.aio.Line(sim.path, timeout_ms=500) as line:
                drive = line.drive(1)
                # Started together: the worker runs them one at a time, in the order made.
                await asyncio.gather(*(drive.write("VE", float(v)) for v in range(1, 6)))
                return await drive.read("VE")

        assert asyncio.run(main()) == 5.0


@contextlib.asynccontextmanager
async def read_held_by_the_drive(sim):
    """A line to sim's drive 1 with a read of VE sent and waiting for the drive's held answer."""
    async with quorv.aio.Line(sim.path, timeout_ms=1000) as line:
        drive = line.drive(1)
        waiting = asyncio.ensure_future(drive.read("VE"))
        await asyncio.sleep(0.05)
        yield line, drive, waiting


def test_cancelled_wait_stops_nothing_on_the_wire_half_way(concurrency):
    # The drive holds its answer to VE for 300 ms; the waiting task is cancelled meanwhile.
    with Simulator(faults=["VE:delay=300#1"]) as sim:
        async def main():
            async with read_held_by_the_drive(sim) as (line, drive, waiting):
                waiting.cancel()
                with pytest.raises(asyncio.CancelledError):
                    await waiting
                # The exchange ran to its end on the worker: the next call gets its own reply.
                await drive.write("AC", 25.0)
                return await drive.read("AC"), line.sync.execute("VE", 1)

        accel, velocity = asyncio.run(main())
        assert accel == 25.0
        assert velocity == "VE=0.000"


def test_cancelled_before_it_started_never_goes_out(concurrency):
    # A write queued behind a read that the drive holds for 200 ms, cancelled before its turn.
    with Simulator(faults=["VE:delay=200#1"]) as sim:
        async def main():
            async with read_held_by_the_drive(sim) as (_, drive, first):
                queued = asyncio.ensure_future(drive.write("DI", 1234))
                await asyncio.sleep(0)
                queued.cancel()
                assert await first == 0.0
                with pytest.raises(asyncio.CancelledError):
                    await queued
                return await drive.read("DI")

        assert asyncio.run(main()) == 0, "the cancelled write never reached the drive"


@pytest.mark.parametrize("fault, error, code", [
    ("VE:reject=4", quorv.DriveRejectedError, 4),
    ("VE:busy", quorv.DriveBusyError, 112),
    ("VE:silent", quorv.NoResponseError, 102),
])
def test_failures_are_raised_as_the_drive_calls_raise_them(fault, error, code):
    with Simulator(faults=[fault]) as sim:
        async def main():
            async with quorv.aio.Line(sim.path, timeout_ms=100) as line:
                with pytest.raises(error) as raised:
                    await line.drive(1).read("VE")
                assert raised.value.code == code
                assert raised.value.command == "VE"
                return await line.drive(1).read("AC")  # the line goes on

        assert asyncio.run(main()) == 0.0


def test_wait_until_stopped_awaits_the_move_and_times_out():
    with Simulator(time_scale=5.0) as sim:
        async def main():
            async with quorv.aio.Line(sim.path, timeout_ms=500) as line:
                drive = line.drive(1)
                await drive.enable()
                await drive.rel_move(20000, velocity=1.0)
                with pytest.raises(TimeoutError):
                    await drive.wait_until_stopped(timeout=0.01)
                await drive.wait_until_stopped(timeout=10)
                return quorv.StatusFlags.MOVING in await drive.status()

        assert asyncio.run(main()) is False


def test_an_unopened_line_says_so_and_a_failed_open_raises():
    line = quorv.aio.Line("/dev/null-no-such-device")
    with pytest.raises(RuntimeError):
        line.drive(1)

    async def main():
        async with quorv.aio.Line("/dev/null-no-such-device"):
            pass

    with pytest.raises(quorv.PortOpenError):
        asyncio.run(main())


def _open_ports():
    return [p for p in range(1, 256) if quorv.lib.IsOpen(p) == 1]


def _join_workers():
    for t in threading.enumerate():
        if t.name.startswith("quorv-line"):
            t.join(timeout=5)
            assert not t.is_alive(), f"{t.name} still runs"


CANCELLATIONS = 50


def test_a_cancelled_open_closes_what_it_opened():
    # The open runs on the line's worker and goes on when the awaiting task is cancelled.
    # Cancelled at points spread from before the worker has begun the open to after it has
    # opened, half inside "async with" and half awaiting open() alone, each time the port that
    # the worker opened is closed again once the open has ended.
    with Simulator() as sim:
        async def body(line):
            async with line:
                await asyncio.sleep(10)

        async def round_of(line, task, delay):
            await asyncio.sleep(delay)
            task.cancel()
            with contextlib.suppress(asyncio.CancelledError):
                await task

        async def main():
            one_open = 0.0
            for _ in range(5):
                line = quorv.aio.Line(sim.path)
                started = time.monotonic()
                await line.open()
                one_open += (time.monotonic() - started) / 5
                await line.close()
            leaks = []
            for i in range(CANCELLATIONS):
                delay = one_open * 1.2 * (i // 2) / (CANCELLATIONS // 2 - 1)
                line = quorv.aio.Line(sim.path)
                if i % 2 == 0:
                    await round_of(line, asyncio.ensure_future(body(line)), delay)
                else:
                    await round_of(line, asyncio.ensure_future(line.open()), delay)
                    await line.close()  # the line, whether open() ended or not
                _join_workers()
                left = _open_ports()
                if left:
                    leaks.append((i, round(delay * 1000, 2)))
                    for port in left:  # so that the next round finds the device free
                        quorv.lib.Close(port)
            return leaks

        leaks = asyncio.run(main())
        assert not leaks, (f"{len(leaks)} of {CANCELLATIONS} cancelled opens left their port "
                           f"open (round, ms): {leaks}")


# The calls of a closed line and its drives: the same names on quorv.aio and quorv lines.
CLOSED_CALLS = {
    "execute": lambda line, drive: line.execute("VE"),
    "send": lambda line, drive: line.send("AC"),
    "read": lambda line, drive: drive.read("VE"),
    "write": lambda line, drive: drive.write("AC", 2.5),
    "call": lambda line, drive: drive.call("ReadModelNumber"),
    "status": lambda line, drive: drive.status(),
    "wait_until_stopped": lambda line, drive: drive.wait_until_stopped(1),
    "rel_move": lambda line, drive: drive.rel_move(10, velocity=1.0),
}


@pytest.mark.parametrize("when", ["after", "during"])
def test_a_closed_line_raises_port_not_open_and_closes_once(quorv_sim, when):
    # "during": the calls are made while the close waits behind a read that the drive holds.
    quorv_sim.add_fault("VE:delay=200#1")

    async def main():
        line = quorv.aio.Line(quorv_sim.path, timeout_ms=1000)
        async with line:
            drive = line.drive(1)
            port = line.port
            held = asyncio.ensure_future(drive.read("VE"))
            await asyncio.sleep(0.05)
            closing = asyncio.ensure_future(line.close())
            await asyncio.sleep(0)
            if when == "after":
                await closing
            seen = {}
            for name, use in CLOSED_CALLS.items():
                with pytest.raises(quorv.PortNotOpenError) as info:
                    await use(line, drive)
                seen[name] = info.value.command
            assert await held == 0.0, "the read made before the close ran to its end"
            await line.close()  # while the first close may still run, and again in __aexit__
            await closing
        await line.close()
        assert quorv.lib.IsOpen(port) == 0
        return seen

    seen = asyncio.run(main())
    _join_workers()
    # The errors of the same calls on a closed quorv.Line.
    closed = quorv.Line(quorv_sim.path)
    closed.close()
    expected = {}
    for name, use in CLOSED_CALLS.items():
        with pytest.raises(quorv.PortNotOpenError) as info:
            use(closed, closed.drive(1))
        expected[name] = info.value.command
    assert seen == expected


def test_a_cancelled_close_still_closes(quorv_sim):
    # The close waits on the worker behind a read that the drive holds; its task is cancelled.
    quorv_sim.add_fault("VE:delay=200#1")

    async def main():
        line = quorv.aio.Line(quorv_sim.path, timeout_ms=1000)
        await line.open()
        held = asyncio.ensure_future(line.drive(1).read("VE"))
        await asyncio.sleep(0.05)
        closing = asyncio.ensure_future(line.close())
        await asyncio.sleep(0.01)
        closing.cancel()
        with contextlib.suppress(asyncio.CancelledError):
            await closing
        assert await held == 0.0
        return line.port

    port = asyncio.run(main())
    _join_workers()
    assert quorv.lib.IsOpen(port) == 0, "the cancelled close left the port open"
