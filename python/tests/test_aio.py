"""quorv.aio: many lines from one event loop, cancellation, failures as exceptions."""
import asyncio
import contextlib
import threading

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
