"""The commissioning page served by quorvctl.exe under Wine, driven by Chromium on this side:
'quorvctl.exe --sim web' serves its own simulated line, and the page is used as a user would:
the status board lights, a parameter written in the table reads back from the drive, a jog runs
while its button is held, and STOP ends a long move.

  web_page.py LOADER DIR   runs LOADER quorvctl.exe in DIR (the Wine prefix set in the
                           environment); exit 0 passed, 1 failed, 77 skipped (no Selenium or
                           Chromium)

quorvctl.exe's output goes to a file, never a pipe: Wine's processes keep a pipe open for as
long as wineserver lives."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

WAIT = 30  # seconds a condition may take (Wine on a loaded machine)


def missing():
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3 cannot import selenium (Debian: python3-selenium)"
    for program, package in (("chromium", "chromium"), ("chromedriver", "chromium-driver")):
        if not shutil.which(program):
            return f"no {program} on PATH (Debian: {package})"
    return None


def until(condition, message):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        try:
            value = condition()
            if value:
                return value
        except Exception:  # an element between two renderings of the page
            pass
        time.sleep(0.1)
    raise AssertionError(message)


def main():
    reason = missing()
    if reason:
        print(f"SKIPPED: the page under Wine needs a browser: {reason}")
        return 77
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    loader, where = sys.argv[1], sys.argv[2]
    out_path = os.path.join(where, "web.out")
    with open(out_path, "w") as out, open(os.path.join(where, "web.err"), "w") as err:
        web = subprocess.Popen([loader, "quorvctl.exe", "--sim", "web", "--listen", "127.0.0.1:0"],
                               cwd=where, stdout=out, stderr=err, stdin=subprocess.DEVNULL)

    def first_line():
        with open(out_path) as f:
            text = f.read()
        return text.splitlines()[0].strip() if "\n" in text else None

    profile = tempfile.TemporaryDirectory(prefix="quorv-wine-chromium-")
    driver = None
    try:
        url = until(first_line, "quorvctl.exe web printed no address")
        assert url.startswith("http://127.0.0.1:"), url
        parts = urllib.parse.urlsplit(url)
        base = f"{parts.scheme}://{parts.netloc}"
        token = urllib.parse.parse_qs(parts.query)["token"][0]

        def api(path, **params):
            request = urllib.request.Request(f"{base}{path}?{urllib.parse.urlencode(params)}",
                                             headers={"X-Quorv-Token": token})
            with urllib.request.urlopen(request, timeout=WAIT) as response:
                return json.load(response)

        # The same bounds as on Linux: no token, no answer; a foreign Origin is refused too.
        for headers, why in (({}, "no access token"), ({"X-Quorv-Token": token, "Origin": "http://evil.example"},
                                                         "the origin")):
            request = urllib.request.Request(f"{base}/api/parameter?node=0&id=0", headers=headers)
            try:
                urllib.request.urlopen(request, timeout=WAIT)
                raise AssertionError(f"a request with {headers} was answered")
            except urllib.error.HTTPError as e:
                assert e.code == 403 and why in e.read().decode(), (e.code, why)
        print("  ok     web-refusals")

        options = webdriver.ChromeOptions()
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1500,1300", f"--user-data-dir={profile.name}"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.get(url)

        def lit(bit):
            return driver.find_element(By.ID, "bit-" + bit).get_attribute("data-lit") == "1"

        def position():
            text = driver.find_element(By.ID, "reading-position").text
            return int(text) if text.lstrip("-").isdigit() else None

        def click(element_id):
            element = driver.find_element(By.ID, element_id)
            driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
            element.click()

        def fill(element_id, text):
            field = driver.find_element(By.ID, element_id)
            field.clear()
            field.send_keys(text)

        # The status board: live, and the simulated drive's SC=0009 lit.
        until(lambda: driver.find_element(By.ID, "live").text == "live", "the page has no live data")
        until(lambda: lit("IsInPosition") and lit("IsMotorEnabled"), "the status bits are not lit")
        assert not lit("IsMoving") and not lit("IsInAlarm")
        print("  ok     web-status-board")

        # A write in the parameter table, read back from the drive through the library.
        row = driver.find_element(By.CSS_SELECTOR, '#params tr[data-label="VE"]')
        ve_id = row.get_attribute("data-id")
        new = row.find_element(By.CSS_SELECTOR, "input.param-new")
        new.clear()
        new.send_keys("3.75")
        row.find_element(By.CSS_SELECTOR, "button.param-write").click()
        until(lambda: row.find_element(By.CSS_SELECTOR, "td.value").text == "3.750", "VE did not read back as written")
        assert api("/api/parameter", node=0, id=ve_id)["value"] == "3.750"
        print("  ok     web-write")

        # A jog while the button is held, stopped by its release.
        until(lambda: position() is not None, "no position shown")
        start = position()
        button = driver.find_element(By.ID, "jog-plus")
        ActionChains(driver).click_and_hold(button).perform()
        try:
            until(lambda: lit("IsJogging"), "the jog did not start")
            until(lambda: position() > start, "the jog did not move the drive")
        finally:
            ActionChains(driver).release(button).perform()
        until(lambda: not lit("IsJogging"), "releasing the button did not stop the jog")
        print("  ok     web-jog")

        # STOP during a move that would last for hours: the drive stops and stays.
        start = position()
        click("move-mode-rel")
        fill("move-amount", "10000000")
        fill("move-velocity", "1")
        click("move-go")
        until(lambda: lit("IsMoving") and position() > start, "the move did not start")
        click("stop")
        until(lambda: not lit("IsMoving"), "STOP did not stop the move")
        stopped = position()
        assert stopped < start + 1_000_000, (start, stopped)
        time.sleep(1)
        until(lambda: position() is not None, "no position after the stop")
        assert position() == stopped and not lit("IsMoving"), "the drive moved on after STOP"
        until(lambda: "STOP: done" in driver.find_element(By.ID, "message").text, "STOP was not reported done")
        print("  ok     web-stop")
        return 0
    except AssertionError as e:
        print(f"  FAILED web: {e}")
        for name in ("web.out", "web.err"):
            with open(os.path.join(where, name)) as f:
                print(f"  {name}: {f.read()!r}")
        return 1
    finally:
        if driver is not None:
            driver.quit()
        profile.cleanup()
        web.kill()
        web.wait(timeout=WAIT)


if __name__ == "__main__":
    sys.exit(main())
