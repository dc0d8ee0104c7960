"""The commissioning page in Chromium, against quorv-sim on a pty: quorvctl web serves the line,
the test drives the page as a user would, and the simulator's control input raises alarms and
scripts refusals.

Environment: QUORVCTL and QUORV_SIM name the programs, QUORV_WEB_ARTIFACTS the directory that
keeps the screenshot of a move."""
import json
import os
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 15  # seconds a condition may take on a loaded machine


class Line:
    """quorv-sim with its control input, and quorvctl web serving it."""

    def __init__(self, *sim_options):
        self.dir = tempfile.TemporaryDirectory(prefix="quorv-web-")
        link = os.path.join(self.dir.name, "line")
        self.sim = subprocess.Popen([os.environ["QUORV_SIM"], "--stdin-control", "--link", link, *sim_options],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.sim.stdout.readline().startswith("/dev/")
        self.web = subprocess.Popen([os.environ["QUORVCTL"], "--device", link, "--timeout", "200",
                                     "web", "--listen", "127.0.0.1:0"],
                                    stdout=subprocess.PIPE, text=True)
        self.url = self.web.stdout.readline().strip()
        assert self.url.startswith("http://127.0.0.1:"), self.url
        parts = urllib.parse.urlsplit(self.url)
        self.base = f"{parts.scheme}://{parts.netloc}"
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]

    def control(self, line):
        self.sim.stdin.write(line + "\n")
        self.sim.stdin.flush()

    def get(self, path, **params):
        request = urllib.request.Request(f"{self.base}{path}?{urllib.parse.urlencode(params)}",
                                         headers={"X-Quorv-Token": self.token})
        with urllib.request.urlopen(request, timeout=WAIT) as response:
            return json.load(response)

    def post(self, path, **params):
        request = urllib.request.Request(f"{self.base}{path}", data=urllib.parse.urlencode(params).encode(),
                                         headers={"X-Quorv-Token": self.token})
        with urllib.request.urlopen(request, timeout=WAIT) as response:
            return json.load(response)

    def frames(self):
        """Every frame the simulated drive has received, oldest first, as quorv-sim prints them."""
        self.control("frames")
        head = self.sim.stdout.readline().split()
        assert head[0] == "frames", head
        return [self.sim.stdout.readline().rstrip("\n") for _ in range(int(head[1]))]

    def close(self):
        self.web.terminate()
        assert self.web.wait(timeout=WAIT) == 0
        self.control("quit")
        self.sim.wait(timeout=WAIT)
        self.dir.cleanup()


@pytest.fixture(scope="module")
def line():
    served = Line()
    yield served
    served.close()


def chromium():
    """Headless Chromium, and the profile directory to remove after it."""
    options = webdriver.ChromeOptions()
    profile = tempfile.TemporaryDirectory(prefix="quorv-chromium-")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1500,1300", f"--user-data-dir={profile.name}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options), profile


@pytest.fixture(scope="module")
def browser(line):
    driver, profile = chromium()
    driver.get(line.url)
    yield driver
    driver.quit()
    profile.cleanup()


def wait_for(browser, condition, message):
    return WebDriverWait(browser, WAIT, poll_frequency=0.05).until(lambda _: condition(), message)


def lit(browser, bit):
    return browser.find_element(By.ID, "bit-" + bit).get_attribute("data-lit") == "1"


def position(browser):
    text = browser.find_element(By.ID, "reading-position").text
    return int(text) if text.lstrip("-").isdigit() else None


def plotted_positions(browser):
    return browser.execute_script("return window.quorvPlot.data.datasets[0].data.map(p => p.y)")


def last_plotted_time(browser):
    return browser.execute_script(
        "const d = window.quorvPlot.data.datasets[0].data; return d.length ? d[d.length - 1].x : 0")


def plotted_positions_after(browser, t):
    return browser.execute_script(
        "return window.quorvPlot.data.datasets[0].data.filter(p => p.x > arguments[0]).map(p => p.y)", t)


def click(browser, element_id):
    element = browser.find_element(By.ID, element_id)
    # In the middle of the window: at its top the sticky header would take the click.
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
    element.click()


def fill(browser, element_id, text):
    field = browser.find_element(By.ID, element_id)
    field.clear()
    field.send_keys(text)


def parameter_row(browser, mnemonic):
    return browser.find_element(By.CSS_SELECTOR, f'#params tr[data-label="{mnemonic}"]')


def message(browser):
    return browser.find_element(By.ID, "message").text


def enable(browser):
    click(browser, "enable")
    wait_for(browser, lambda: lit(browser, "IsMotorEnabled"), "the drive did not report enabled")


def move_relative(browser, distance, velocity):
    click(browser, "move-mode-rel")
    fill(browser, "move-amount", str(distance))
    fill(browser, "move-velocity", str(velocity))
    click(browser, "move-go")


def test_page_shows_the_bits_of_the_drive(browser):
    wait_for(browser, lambda: browser.find_element(By.ID, "live").text == "live", "no live data")
    # The simulated drive starts enabled and in position: SC=0009.
    wait_for(browser, lambda: lit(browser, "IsInPosition"), "IsInPosition is not lit")
    assert lit(browser, "IsMotorEnabled")
    for dark in ("IsMoving", "IsInAlarm", "IsInAlarmOverTemp", "IsInAlarmCCWLimit"):
        assert not lit(browser, dark), dark
    shown = {e.get_attribute("id") for e in browser.find_elements(By.CSS_SELECTOR, "#bits .bit")}
    assert {"bit-IsHoming", "bit-IsInAlarmBadFlash", "bit-IsInAlarmSafeTorqueOffZSeries"} <= shown


def test_chips_are_named_after_their_exports(browser):
    chips = browser.find_elements(By.CSS_SELECTOR, "#bits .bit")
    assert chips
    for chip in chips:
        assert chip.text == chip.get_attribute("id")[len("bit-"):]


def test_identity_shows_the_model_as_quorvctl_does(browser):
    # The simulated drive's model byte is 0x4D, which quorvctl scan prints as 0x4D 'M'.
    wait_for(browser, lambda: "model 0x4D 'M'" in browser.find_element(By.ID, "identity").text,
             "the model is not shown as 0x4D 'M'")


def visible_parameters(browser):
    return browser.execute_script(
        "return Array.from(document.querySelectorAll('#params tbody tr'))"
        ".filter(r => !r.hidden).map(r => r.dataset.label)")


def test_filter_lists_exact_matches_first(browser):
    field = browser.find_element(By.ID, "param-filter")
    first = visible_parameters(browser)[0]
    fill(browser, "param-filter", "VE")
    try:
        shown = visible_parameters(browser)
        assert shown[0] == "VE", shown
        assert len(shown) > 1, shown  # the rows that hold VE elsewhere follow
        fill(browser, "param-filter", "HV")
        assert visible_parameters(browser)[0] == "HV"
    finally:
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.BACKSPACE)
        browser.execute_script("window.scrollTo(0, 0)")  # typing scrolled the table into view
    assert visible_parameters(browser)[0] == first, "the table order did not come back"


def test_parameter_table_fits_at_1280_px(browser):
    size = browser.get_window_size()
    browser.set_window_size(1280, size["height"])
    try:
        wait_for(browser, lambda: browser.execute_script("return document.documentElement.clientWidth") <= 1280,
                 "the window did not narrow")
        scroll, client, right, edge = browser.execute_script(
            "const wrap = document.querySelector('.params-card .table-wrap');"
            "const last = document.querySelector('#params thead th:last-child').getBoundingClientRect();"
            "return [wrap.scrollWidth, wrap.clientWidth, last.right, wrap.getBoundingClientRect().right];")
        assert scroll <= client, f"the table is {scroll} px wide in {client} px"
        assert right <= edge, "the Result column lies beyond the table's box"
    finally:
        browser.set_window_size(size["width"], size["height"])
        browser.execute_script("window.scrollTo(0, 0)")


def reading(browser, name):
    text = browser.find_element(By.ID, "reading-" + name).text
    try:
        return float(text)
    except ValueError:
        return None


def test_writing_ve_in_the_table_changes_the_drive(browser, line):
    ve = parameter_row(browser, "VE")
    ve_id = ve.get_attribute("data-id")
    new = ve.find_element(By.CSS_SELECTOR, "input.param-new")

    # A value of the wrong kind is refused on the page.
    new.send_keys("fast")
    ve.find_element(By.CSS_SELECTOR, "button.param-write").click()
    wait_for(browser, lambda: "not sent" in ve.find_element(By.CSS_SELECTOR, "td.message").text,
             "a text was not refused for a real parameter")

    # The drive's refusal comes back with the library's message, and VE stays as it was.
    before = line.get("/api/parameter", node=0, id=ve_id)["value"]
    assert before != "7.250"
    line.control("fault VE:reject=5#1")
    new.clear()
    new.send_keys("7.25")
    ve.find_element(By.CSS_SELECTOR, "button.param-write").click()
    refusal = lambda: ve.find_element(By.CSS_SELECTOR, "td.message").text  # noqa: E731
    wait_for(browser, lambda: "WriteVelocity failed: error 5" in refusal(), "no refusal shown")
    assert line.get("/api/parameter", node=0, id=ve_id)["value"] == before

    ve.find_element(By.CSS_SELECTOR, "button.param-write").click()
    # Reals show as everywhere in the tool, in the drive's three decimals.
    wait_for(browser, lambda: ve.find_element(By.CSS_SELECTOR, "td.value").text == "7.250",
             "VE did not read back as written")
    # A second request reads the drive's VE through the library.
    assert line.get("/api/parameter", node=0, id=ve_id) == {"ok": True, "id": int(ve_id), "value": "7.250"}


def test_read_only_parameters_cannot_be_edited(browser):
    row = parameter_row(browser, "IP")
    assert row.find_elements(By.CSS_SELECTOR, "input.param-new") == []
    assert "read-only" in row.text


def test_relative_move_rises_in_the_plot_and_ends_at_target(browser):
    enable(browser)
    wait_for(browser, lambda: position(browser) is not None and not lit(browser, "IsMoving"), "no position")
    start = position(browser)
    move_relative(browser, 60000, 2)  # 1.5 s at 2 rev/s of 20000 steps
    wait_for(browser, lambda: lit(browser, "IsMoving"), "the move did not start")
    wait_for(browser, lambda: start < position(browser) < start + 60000, "no position inside the move")
    wait_for(browser, lambda: message(browser) == "RelMove: started, the drive moves …",
             "the move under way is not shown as under way")
    assert start < position(browser) < start + 60000
    # The simulated drive draws its running current while it moves.
    wait_for(browser, lambda: (reading(browser, "current") or 0) > 1.5, "no running current during the move")
    assert 40 < reading(browser, "voltage") < 56
    assert 20 < reading(browser, "temperature") < 80
    os.makedirs(os.environ["QUORV_WEB_ARTIFACTS"], exist_ok=True)
    browser.save_screenshot(os.path.join(os.environ["QUORV_WEB_ARTIFACTS"], "move.png"))
    wait_for(browser, lambda: not lit(browser, "IsMoving"), "the move did not end")
    wait_for(browser, lambda: position(browser) == start + 60000, "the move did not end at its target")
    wait_for(browser, lambda: message(browser) == f"RelMove: done, the drive stopped at {start + 60000}",
             "the end of the move was not reported")
    wait_for(browser, lambda: 0 < (reading(browser, "current") or 0) < 1.0, "no holding current at rest")
    plotted = plotted_positions(browser)
    inside = [p for p in plotted if start < p < start + 60000]
    assert len(inside) >= 2, plotted
    assert inside == sorted(inside), "the plotted position did not rise"
    assert plotted[-1] == start + 60000


def test_stop_during_a_move_stops_it(browser):
    enable(browser)
    start = position(browser)
    move_relative(browser, 10_000_000, 1)
    wait_for(browser, lambda: lit(browser, "IsMoving") and position(browser) > start, "the move did not start")
    click(browser, "stop")
    wait_for(browser, lambda: not lit(browser, "IsMoving"), "STOP did not stop the move")
    stopped = position(browser)
    assert stopped < start + 1_000_000
    # Later readings stay where it stopped. The plot keeps a window of the last seconds, so its
    # length stops growing once the window is full: count the points plotted after this moment.
    mark = last_plotted_time(browser)
    wait_for(browser, lambda: len(plotted_positions_after(browser, mark)) >= 5, "no further readings")
    assert set(plotted_positions_after(browser, mark)) == {stopped}
    assert position(browser) == stopped
    assert "STOP: done" in message(browser)


def test_jog_runs_while_the_button_is_held(browser):
    enable(browser)
    start = position(browser)
    button = browser.find_element(By.ID, "jog-plus")
    ActionChains(browser).click_and_hold(button).perform()
    try:
        wait_for(browser, lambda: lit(browser, "IsJogging"), "the jog did not start")
        wait_for(browser, lambda: position(browser) > start, "the jog did not move the drive")
    finally:
        ActionChains(browser).release(button).perform()
    wait_for(browser, lambda: not lit(browser, "IsJogging"), "releasing the button did not stop the jog")


def test_alarm_lights_its_bit_and_alarm_reset_clears_it(browser, line):
    line.control("alarm 1 0008")  # over-temperature
    wait_for(browser, lambda: lit(browser, "IsInAlarmOverTemp"), "the alarm bit did not light")
    assert lit(browser, "IsInAlarm")
    click(browser, "alarm-reset")
    wait_for(browser, lambda: not lit(browser, "IsInAlarmOverTemp") and not lit(browser, "IsInAlarm"),
             "alarm reset did not clear the alarm")


def test_download_button_saves_the_traffic_as_a_recording(browser, line, tmp_path):
    browser.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(tmp_path)})
    enable(browser)  # a command among the polls
    seen = line.get("/api/traffic")  # the last frames the page has shown
    assert seen
    click(browser, "traffic-download")
    wait_for(browser, lambda: message(browser).startswith("Recording: quorv-"),
             f"no recording saved: {message(browser)!r}")
    saved = message(browser).split()[1]
    assert saved.endswith(".jsonl")
    path = tmp_path / saved
    wait_for(browser, lambda: path.exists() and not any(tmp_path.glob("*.crdownload")),
             f"{saved} did not arrive in the download directory: {list(tmp_path.iterdir())}")
    lines = [json.loads(text) for text in path.read_text(encoding="utf-8").splitlines()]
    header, events, end = lines[0], lines[1:-1], lines[-1]
    assert header["quorv_recording"] == 1
    assert header["source"] == "page" and header["dropped"] == 0
    assert header["started"].endswith("Z") and saved.startswith("quorv-" + header["started"][:10].replace("-", ""))
    assert end["end"] == "complete" and end["events"] == len(events)
    assert {e["dir"] for e in events} == {"sent", "received"}
    assert all(e["call"] is None and e["device"] == events[0]["device"] for e in events)
    times = [e["t_us"] for e in events]
    assert times == sorted(times)
    for e in events:
        if e["dir"] == "sent":
            assert e["bytes"].encode("latin-1").endswith(b"\r"), e
    # The frames the page showed are in the file, in the same order and with the same bytes.
    shown = [("sent" if s["dir"] == "tx" else "received", s["bytes"]) for s in seen]
    recorded = [(e["dir"], e["bytes"]) for e in events]
    assert any(recorded[i:i + len(shown)] == shown for i in range(len(recorded) - len(shown) + 1))
    # The drive's enable command is among them.
    assert any(e["dir"] == "sent" and e["bytes"].startswith("ME") for e in events)


def test_stop_goes_over_http_while_the_socket_is_down_and_the_page_reconnects(browser, line):
    wait_for(browser, lambda: browser.execute_script("return document.body.dataset.socket") == "open",
             "the page has no socket")
    assert line.post("/api/action", node=0, op="enable")["ok"]
    assert line.post("/api/move", node=0, mode="rel", amount=10_000_000, velocity=1)["ok"]
    wait_for(browser, lambda: lit(browser, "IsMoving"), "the move did not start")
    seen = len(line.frames())
    # The socket drops (as when the network goes): STOP pressed right after goes over HTTP.
    browser.execute_script("socket.close()")
    click(browser, "stop")
    wait_for(browser, lambda: any(f.startswith("ST") for f in line.frames()[seen:]),
             "STOP pressed while the socket was down did not reach the drive")
    wait_for(browser, lambda: "STOP: done" in message(browser), f"STOP was not answered: {message(browser)!r}")
    # The page connects again, and its live data and requests come over the new socket.
    wait_for(browser, lambda: browser.execute_script("return document.body.dataset.socket") == "open",
             "the page did not connect again")
    wait_for(browser, lambda: not lit(browser, "IsMoving"), "the drive still moves")
    mark = last_plotted_time(browser)
    wait_for(browser, lambda: len(plotted_positions_after(browser, mark)) >= 3, "no live data after reconnecting")


TABS = 10  # more than the six connections per server that Chromium allows for all tabs together


def test_stop_reaches_the_drive_from_any_of_ten_tabs(browser, line):
    first = browser.current_window_handle
    for _ in range(TABS - 1):
        browser.execute_script("window.open(arguments[0], '_blank')", line.url)
    tabs = [first] + [h for h in browser.window_handles if h != first]
    assert len(tabs) == TABS
    try:
        for number, tab in enumerate(tabs, 1):
            browser.switch_to.window(tab)
            wait_for(browser, lambda: browser.find_element(By.ID, "live").text == "live",
                     f"tab {number} of {TABS} shows no live data: its requests wait in the browser")
        for number in (TABS, 1):
            browser.switch_to.window(tabs[number - 1])
            assert line.post("/api/action", node=0, op="enable")["ok"]
            assert line.post("/api/move", node=0, mode="rel", amount=10_000_000, velocity=1)["ok"]
            wait_for(browser, lambda: lit(browser, "IsMoving"), f"tab {number}: the move did not start")
            assert browser.execute_script("return document.body.dataset.socket") == "open"
            seen = len(line.frames())
            click(browser, "stop")
            wait_for(browser, lambda: any(f.startswith("ST") for f in line.frames()[seen:]),
                     f"STOP pressed in tab {number} of {TABS} did not reach the drive")
            wait_for(browser, lambda: not lit(browser, "IsMoving"), f"tab {number}: the drive still moves")
            wait_for(browser, lambda: "STOP: done" in message(browser), f"tab {number}: {message(browser)!r}")
    finally:
        for tab in tabs[1:]:
            browser.switch_to.window(tab)
            browser.close()
        browser.switch_to.window(first)


def test_save_button_sends_sa(browser, line):
    seen = len(line.frames())
    click(browser, "param-save")
    wait_for(browser, lambda: "Save: done" in message(browser), f"no answer to Save: {message(browser)!r}")
    assert [f for f in line.frames()[seen:] if f.startswith("SA")], line.frames()[seen:]


def test_line_health_panel_counts_the_frames_the_drive_received(browser, line):
    # The page polls its node; the panel's frame count of node 0 follows the drive's frame log.
    # The panel's rows are rebuilt on every refresh: their cells are read in one script.
    def cells():
        return browser.execute_script(
            "const r = document.querySelector('#health tbody tr[data-node=\"0\"]');"
            "return r ? Array.from(r.cells).map(c => c.textContent) : null")

    wait_for(browser, lambda: cells() is not None, "the health panel shows no row for node 0")
    received = len(line.frames())
    wait_for(browser, lambda: int(cells()[2]) >= received,
             "the panel's frame count stays behind the frames the drive received")
    assert cells()[1] == "answering", cells()
    assert "reopens of the port: 0" in browser.find_element(By.ID, "health-summary").text


def config_rows(browser):
    return [tuple(c.text for c in r.find_elements(By.TAG_NAME, "td"))
            for r in browser.find_elements(By.CSS_SELECTOR, "#config-diff tbody tr")]


def config_summary(browser):
    return browser.find_element(By.ID, "config-summary").text


def upload_config(browser, path):
    field = browser.find_element(By.ID, "config-upload")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", field)
    field.send_keys(str(path))


def test_configuration_downloads_and_an_upload_shows_its_diff_then_loads_it(browser, line, tmp_path):
    import tomllib
    browser.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(tmp_path)})
    click(browser, "config-download")
    wait_for(browser, lambda: config_summary(browser) == "Download: node0.toml saved",
             f"no configuration saved: {config_summary(browser)!r}")
    saved = tmp_path / "node0.toml"
    wait_for(browser, lambda: saved.exists() and not any(tmp_path.glob("*.crdownload")),
             f"node0.toml did not arrive: {list(tmp_path.iterdir())}")
    text = saved.read_text(encoding="utf-8")
    drive = tomllib.loads(text)["drive"][0]
    assert drive["node"] == 0 and "VE" in drive["parameters"]
    before = f'{drive["parameters"]["VE"]:.3f}'
    changed = tmp_path / "changed.toml"
    changed.write_text(text.replace(f"\nVE = {before}  #", "\nVE = 7.125  #"), encoding="utf-8")

    # The upload compares and shows the one difference; nothing is written before the click.
    seen = len(line.frames())
    upload_config(browser, changed)
    wait_for(browser, lambda: config_rows(browser) == [("VE", before, "7.125")],
             f"the diff shows {config_rows(browser)} ({config_summary(browser)!r})")
    assert config_summary(browser).startswith("1 of "), config_summary(browser)
    assert browser.find_element(By.ID, "config-write").text == "Write these 1 values"
    assert not any(f.startswith("VE7.125") for f in line.frames()[seen:]), "written before it was confirmed"
    assert not browser.find_element(By.ID, "config-save").is_displayed()

    # Confirmed: written, read back at once, and only then SA offered; SA sent when clicked.
    click(browser, "config-write")
    wait_for(browser, lambda: config_summary(browser).startswith("Load: 1 values written and read back"),
             f"the load says {config_summary(browser)!r}")
    frames = line.frames()[seen:]
    written = next(i for i, f in enumerate(frames) if f.startswith("VE7.125"))
    assert frames[written + 1].startswith("VE{") or frames[written + 1].startswith("VE\\"), frames[written:written + 2]
    ve = next(p["id"] for p in line.get("/api/info")["parameters"] if p["mnemonic"] == "VE")
    assert line.get("/api/parameter", id=ve, node=0)["value"] == "7.125"
    assert not any(f.startswith("SA") for f in frames)
    click(browser, "config-save")
    wait_for(browser, lambda: config_summary(browser) == "Saved on the drive (SA).", config_summary(browser))
    assert any(f.startswith("SA") for f in line.frames()[seen:])

    # The drive as it was for the tests after this one.
    upload_config(browser, saved)
    wait_for(browser, lambda: config_rows(browser) == [("VE", "7.125", before)], f"{config_rows(browser)}")
    click(browser, "config-write")
    wait_for(browser, lambda: config_summary(browser).startswith("Load: 1 values written"), config_summary(browser))


# ---- Accessibility ------------------------------------------------------------------------------

AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "axe", "node_modules", "axe-core", "axe.min.js")


def audit(browser):
    """What axe-core finds against the WCAG 2 A and AA rules on the page as it is shown: one
    entry per rule broken, with the elements that break it."""
    assert os.path.exists(AXE), f"{AXE} is missing: npm ci in tests/web/axe installs it"
    with open(AXE, encoding="utf-8") as f:
        browser.execute_script(f.read())
    browser.set_script_timeout(60)
    found = browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa']}})"
        ".then(r => done(r.violations.map(v => ({id: v.id, help: v.help,"
        " nodes: v.nodes.map(n => n.target.join(' '))}))), e => done('axe failed: ' + e));")
    assert not isinstance(found, str), found
    return found


def test_page_passes_the_accessibility_audit(browser, line):
    # Everything the page shows once it runs: live bits (some lit), the health and overview
    # rows, the parameter table read, a message.
    wait_for(browser, lambda: browser.find_element(By.ID, "live").text == "live", "no live data")
    wait_for(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#health tbody tr"), "no health rows")
    click(browser, "param-refresh")
    wait_for(browser, lambda: parameter_row(browser, "VE").find_element(By.CSS_SELECTOR, "td.value").text
             not in ("", "—", "…"), "the table was not read")
    line.control("alarm 1 0008")
    wait_for(browser, lambda: lit(browser, "IsInAlarmOverTemp"), "the alarm bit did not light")
    try:
        browser.execute_script("window.scrollTo(0, 0)")
        found = audit(browser)
        for v in found:
            print(f"axe: {v['id']} on {len(v['nodes'])} element(s): {v['help']}; {', '.join(v['nodes'])}")
        assert found == [], f"{sum(len(v['nodes']) for v in found)} element(s) break " + \
            ", ".join(f"{v['id']} ({len(v['nodes'])})" for v in found)
    finally:
        click(browser, "alarm-reset")


def test_stop_shows_its_keyboard_shortcut_and_esc_stops(browser, line):
    stop = browser.find_element(By.ID, "stop")
    assert "Esc" in stop.text and stop.get_attribute("aria-keyshortcuts") == "Escape"
    enable(browser)
    start = position(browser)
    move_relative(browser, 10_000_000, 1)
    wait_for(browser, lambda: lit(browser, "IsMoving") and position(browser) > start, "the move did not start")
    browser.find_element(By.ID, "move-amount").send_keys(Keys.ESCAPE)  # Esc from inside a field
    wait_for(browser, lambda: not lit(browser, "IsMoving"), "Esc did not stop the move")
    wait_for(browser, lambda: "STOP: done" in message(browser), f"STOP was not answered: {message(browser)!r}")


# ---- A multi-drop line --------------------------------------------------------------------------

@pytest.fixture(scope="module")
def multidrop():
    """Three drives on one line (nodes 1 to 3), and nothing at node 0."""
    served = Line("--drives", "3")
    yield served
    served.close()


@pytest.fixture(scope="module")
def multidrop_browser(multidrop):
    driver, profile = chromium()
    driver.get(multidrop.url)
    yield driver
    driver.quit()
    profile.cleanup()


def parameter_reads(line, frames):
    """The frames that read a setting of the parameter table ("1VE", before its checksum and
    carriage return), whatever the node: the entries with a write export, which no live reading
    asks (IP, a reading of the table too, is the poll's)."""
    mnemonics = {p["mnemonic"] for p in line.get("/api/info")["parameters"] if p["write"]}
    return [f for f in frames if f[:1].isdigit() and f[1:].split("{")[0].split("\\x0D")[0] in mnemonics]


def overview_rows(browser):
    return browser.execute_script(
        "return Array.from(document.querySelectorAll('#overview tbody tr'))"
        ".map(r => Array.from(r.cells).map(c => c.textContent))")


def test_multidrop_page_starts_on_the_first_node_that_answers(multidrop_browser, multidrop):
    browser = multidrop_browser
    wait_for(browser, lambda: browser.find_element(By.ID, "node").get_attribute("value") == "1",
             f"the page did not pick node 1: {message(browser)!r}")
    wait_for(browser, lambda: browser.find_element(By.ID, "live").text == "live", "no live data of node 1")
    wait_for(browser, lambda: "node 1 · model" in browser.find_element(By.ID, "identity").text,
             "the identity of node 1 is not shown")
    assert browser.find_element(By.ID, "drive-error").get_attribute("hidden") is not None, \
        browser.find_element(By.ID, "drive-error").text
    assert "error" not in browser.find_element(By.ID, "message").get_attribute("class").split(), message(browser)
    # The parameter table is read when asked, not at the start.
    assert parameter_reads(multidrop, multidrop.frames()) == []
    click(browser, "param-refresh")
    wait_for(browser, lambda: parameter_reads(multidrop, multidrop.frames()),
             f"Read all read nothing: {multidrop.frames()[-8:]}")


def test_multidrop_overview_lists_every_node(multidrop_browser, multidrop):
    browser = multidrop_browser
    wait_for(browser, lambda: [r[0] for r in overview_rows(browser)] == ["1", "2", "3"],
             f"the overview does not list nodes 1 to 3: {overview_rows(browser)}")
    wait_for(browser, lambda: all(r[2] == "enabled" and r[3] == "none" and r[4].lstrip("-").isdigit()
                                  for r in overview_rows(browser)), f"{overview_rows(browser)}")
    # Node 2 moves while node 1 is shown: its row follows; its alarm shows on its row alone.
    start = int(overview_rows(browser)[1][4])
    assert multidrop.post("/api/move", node=2, mode="rel", amount=4000, velocity=1)["ok"]
    wait_for(browser, lambda: overview_rows(browser)[1][4] == str(start + 4000),
             f"node 2's row did not follow its move: {overview_rows(browser)}")
    multidrop.control("alarm 3 0008")
    wait_for(browser, lambda: overview_rows(browser)[2][3].startswith("0x0008"), f"{overview_rows(browser)}")
    assert overview_rows(browser)[0][3] == "none"
    # The Line card with a node in alarm passes the audit as the rest of the page does.
    found = audit(browser)
    assert found == [], [(v["id"], v["nodes"]) for v in found]
    # Show picks the node of the detail.
    pick = browser.find_element(By.CSS_SELECTOR, '#overview tr[data-node="3"] button.pick')
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", pick)
    pick.click()
    wait_for(browser, lambda: lit(browser, "IsInAlarmOverTemp"), "the detail did not switch to node 3")
    assert browser.find_element(By.ID, "node").get_attribute("value") == "3"


def test_multidrop_scan_of_32_nodes_and_the_time_out_after_it(multidrop, capsys):
    began = time.monotonic()
    found = multidrop.post("/api/scan")
    took = time.monotonic() - began
    with capsys.disabled():
        print(f"\nscan of nodes 1 to 32, 29 of them missing: {took:.3f} s")
    assert [n["node"] for n in found] == [1, 2, 3]
    assert all(n["model"] == 0x4D for n in found)
    # The port's own time-out (200 ms) is back after the scan: a drive that answers in 100 ms
    # is still read.
    multidrop.control("fault 1/IP:delay=100#1")
    swept = multidrop.get("/api/overview", nodes="1,2")
    assert [s["node"] for s in swept] == [1, 2] and all(s["ok"] for s in swept), swept
    assert swept[0]["position"] is not None, swept
