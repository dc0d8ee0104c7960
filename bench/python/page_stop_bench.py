#!/usr/bin/python3
"""STOP latency of the commissioning page in Chromium: press to the ST frame at the drive.

    bench/python/page_stop_bench.py [--stops N] [--tabs N] [--stalled-record | --record PATH]

quorv-sim (instant replies, on a pty) serves the line, `quorvctl web` serves the page, and
headless Chromium opens the page in --tabs tabs (default 10). For each of --stops STOPs
(default 50) a long relative move is started over HTTP, the STOP button is pressed in the next
tab in turn while the drive moves, and the latency is the time from the press (the click
event's time in the page, performance.timeOrigin + performance.now()) to the arrival of the ST
frame's last byte at the simulated drive (quorv-sim's 'frame-times', on the same system clock).
Prints each STOP, then the median and the worst; a STOP whose ST does not arrive within
--timeout seconds counts as missed (and three missed in a row end the series).

--record PATH runs `quorvctl --record PATH web`. --stalled-record records to a FIFO that is
opened for reading and never read, and waits until its pipe is full before the first STOP: the
STOPs are then measured once nothing more has gone into the pipe for 2 s. A quorvctl that stops answering
then (the page shows no live data) is reported as such.

Needs Debian's python3-selenium, chromium and chromium-driver. The programs are found at
$QUORVCTL and $QUORV_SIM, or in the build tree build/ beside the sources.
"""
import argparse
import fcntl
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "..", "..", "build")


def program(variable, relative):
    path = os.environ.get(variable) or os.path.join(BUILD, relative)
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is not a program: build it, or set {variable}")
    return path


class Line:
    """quorv-sim on a pty, and quorvctl web serving it."""

    def __init__(self, record):
        self.dir = tempfile.TemporaryDirectory(prefix="quorv-stop-bench-")
        link = os.path.join(self.dir.name, "line")
        self.sim = subprocess.Popen([program("QUORV_SIM", "sim/quorv-sim"), "--stdin-control", "--link", link],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.sim.stdout.readline().startswith("/dev/")
        argv = [program("QUORVCTL", "tools/quorvctl"), "--device", link, "--timeout", "200"]
        if record:
            argv += ["--record", record]
        self.web = subprocess.Popen(argv + ["web", "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
        self.url = self.web.stdout.readline().strip()
        if not self.url.startswith("http://127.0.0.1:"):
            raise RuntimeError(f"quorvctl web printed {self.url!r}")
        parts = urllib.parse.urlsplit(self.url)
        self.base = f"{parts.scheme}://{parts.netloc}"
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]

    def post(self, path, **params):
        request = urllib.request.Request(f"{self.base}{path}", data=urllib.parse.urlencode(params).encode(),
                                         headers={"X-Quorv-Token": self.token})
        with urllib.request.urlopen(request, timeout=5) as response:
            return json.load(response)

    def frame_times(self):
        """[(microseconds since 1970, frame)] of every frame the drive has received."""
        self.sim.stdin.write("frame-times\n")
        self.sim.stdin.flush()
        head = self.sim.stdout.readline().split()
        assert head[0] == "frame-times", head
        out = []
        for _ in range(int(head[1])):
            at, _, frame = self.sim.stdout.readline().rstrip("\n").partition(" ")
            out.append((int(at), frame))
        return out

    def close(self):
        self.web.terminate()
        try:
            self.web.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.web.kill()  # a quorvctl held in a write to the stalled recording
            self.web.wait()
        self.sim.stdin.write("quit\n")
        self.sim.stdin.flush()
        self.sim.wait(timeout=10)
        self.dir.cleanup()


class StalledReader:
    """A FIFO that is open for reading and never read."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "recording.fifo")
        os.mkfifo(self.path)
        self.fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)  # before the writer, so it need not wait

    def waiting(self):
        """Bytes written and not read."""
        buffer = fcntl.ioctl(self.fd, termios.FIONREAD, struct.pack("i", 0))
        return struct.unpack("i", buffer)[0]

    def close(self):
        os.close(self.fd)


def start_browser():
    options = webdriver.ChromeOptions()
    profile = tempfile.TemporaryDirectory(prefix="quorv-chromium-")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1500,1300", f"--user-data-dir={profile.name}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options), profile


def open_tabs(driver, url, tabs):
    driver.get(url)
    first = driver.current_window_handle
    for _ in range(tabs - 1):
        driver.execute_script("window.open(arguments[0], '_blank')", url)
    handles = [first] + [h for h in driver.window_handles if h != first]
    for number, handle in enumerate(handles, 1):
        driver.switch_to.window(handle)
        WebDriverWait(driver, 30, poll_frequency=0.05).until(
            lambda d: d.find_element(By.ID, "live").text == "live", f"tab {number} shows no live data")
        # The press's time, taken before the page's own handler runs.
        driver.execute_script("""
            document.addEventListener('click', (e) => {
              if (e.target.id === 'stop') window.benchPressed = performance.timeOrigin + performance.now();
            }, { capture: true });""")
    return handles


def clock_check(driver):
    """How far the page's clock (timeOrigin + now) lies outside the system clock's time around
    the call that reads it, in ms (0: within), the worst over the tabs read."""
    worst = 0.0
    for handle in driver.window_handles:
        driver.switch_to.window(handle)
        before = time.time() * 1000
        page = driver.execute_script("return performance.timeOrigin + performance.now()")
        after = time.time() * 1000
        worst = max(worst, before - page, page - after)
    return max(worst, 0.0)


def measure(line, driver, handles, stops, timeout):
    latencies = []  # ms, None for a STOP whose ST did not arrive
    missed_in_a_row = 0
    for i in range(stops):
        number = i % len(handles) + 1
        driver.switch_to.window(handles[number - 1])
        try:
            line.post("/api/action", node=0, op="enable")
            line.post("/api/move", node=0, mode="rel", amount=10_000_000, velocity=1)
        except OSError as e:
            print(f"STOP {i + 1:2d}: the move was not started over HTTP: {e}")
        moving_until = time.monotonic() + timeout
        while time.monotonic() < moving_until and not driver.execute_script(
                "return document.getElementById('bit-IsMoving').dataset.lit === '1'"):
            time.sleep(0.01)
        seen = len(line.frame_times())
        driver.execute_script("window.benchPressed = null")
        driver.find_element(By.ID, "stop").click()
        pressed = driver.execute_script("return window.benchPressed")
        arrived = None
        until = time.monotonic() + timeout
        while arrived is None and time.monotonic() < until:
            arrived = next((at for at, frame in line.frame_times()[seen:] if frame.startswith("ST")), None)
            if arrived is None:
                time.sleep(0.01)
        if arrived is None or pressed is None:
            latencies.append(None)
            missed_in_a_row += 1
            print(f"STOP {i + 1:2d} in tab {number:2d}: no ST at the drive within {timeout:g} s")
            if missed_in_a_row == 3:
                print("three STOPs in a row missed: the series ends here")
                break
            continue
        missed_in_a_row = 0
        latencies.append(arrived / 1000.0 - pressed)
        print(f"STOP {i + 1:2d} in tab {number:2d}: {latencies[-1]:7.2f} ms")
    return latencies


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stops", type=int, default=50)
    parser.add_argument("--tabs", type=int, default=10)
    parser.add_argument("--timeout", type=float, default=3.0, help="seconds a STOP may take (default 3)")
    record = parser.add_mutually_exclusive_group()
    record.add_argument("--record", metavar="PATH", help="run quorvctl --record PATH web")
    record.add_argument("--stalled-record", action="store_true",
                        help="--record to a FIFO that is never read")
    args = parser.parse_args()

    scratch = tempfile.TemporaryDirectory(prefix="quorv-stop-bench-fifo-")
    stalled = StalledReader(scratch.name) if args.stalled_record else None
    line = Line(stalled.path if stalled else args.record)
    driver = profile = None
    try:
        driver, profile = start_browser()
        try:
            handles = open_tabs(driver, line.url, args.tabs)
        except TimeoutException as e:
            print(f"the page did not come up: {e.msg}" +
                  (f" ({stalled.waiting()} bytes wait in the recording's pipe)" if stalled else ""))
            return 1
        if stalled:
            # The page's polls fill the pipe; the STOPs come once nothing more goes into it.
            until = time.monotonic() + 60
            last, still = -1, 0
            while still < 10 and time.monotonic() < until:
                time.sleep(0.2)
                now = stalled.waiting()
                still = still + 1 if now == last and now > 0 else 0
                last = now
            print(f"recording to a FIFO that is not read: {stalled.waiting()} bytes wait in the pipe")
        print(f"{args.tabs} tabs open, quorv-sim (instant), {args.stops} STOPs, each during a move; "
              f"the pages' clocks lie {clock_check(driver):.2f} ms outside the system clock's")
        latencies = measure(line, driver, handles, args.stops, args.timeout)
    finally:
        if driver is not None:
            driver.quit()
        if profile is not None:
            profile.cleanup()
        line.close()
        if stalled:
            stalled.close()
        scratch.cleanup()
    got = [ms for ms in latencies if ms is not None]
    missed = len(latencies) - len(got)
    if got:
        print(f"STOP, press to ST at the drive: median {statistics.median(got):.2f} ms, "
              f"worst {max(got):.2f} ms, of {len(got)}; missed {missed}")
    else:
        print(f"STOP, press to ST at the drive: none arrived; missed {missed}")
    return 0 if got and missed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
