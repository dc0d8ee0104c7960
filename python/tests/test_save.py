"""Drive.save(): the drive keeps its parameters ("SA"), from quorv.Drive and quorv.aio; and
scan() from quorv.aio.Line."""
import asyncio

import pytest

import quorv.aio


def test_save_sends_sa_to_its_node(quorv_sim, line):
    line.drive(1).save()
    assert quorv_sim.received_frames()[-1][:3] == b"1SA"


@pytest.mark.quorv_sim(drives=3)
def test_aio_scan_finds_the_nodes_and_save_reaches_each(quorv_sim):
    async def main():
        async with quorv.aio.Line(quorv_sim.path, timeout_ms=50) as line:
            nodes = await line.scan()
            await asyncio.gather(*(line.drive(n).save() for n in nodes))
            return nodes
    assert asyncio.run(main()) == [1, 2, 3]
    saved = [f[:3] for f in quorv_sim.received_frames() if f[1:3] == b"SA"]
    assert sorted(saved) == [b"1SA", b"2SA", b"3SA"]
