"""The built documentation as a reader sees it, in Chromium at 1,280 px: no code block and no
table is cut off (a code block fits the page's text column or wraps its lines, a table fits or
scrolls inside its own box), and the
reference pages of the Python package and the .NET assembly are there with their classes, the
asyncio and Task calls included.

    docs_html_test.py HTML_DIR

Exits with 77 (a skip for CTest) without Selenium, Chromium or chromedriver.
"""
import os
import shutil
import sys
import tempfile
from pathlib import Path

SKIP = 77
WIDTH = 1280

# Per element: its box, what the content needs, and whether it (or a box around it inside the
# text column) scrolls sideways.
MEASURE = """
const body = document.querySelector('div.body') || document.body;
const column = body.getBoundingClientRect();
const found = [];
for (const el of body.querySelectorAll('pre, table')) {
  if (el.closest('table') && el.closest('table') !== el) continue;   // measured with its table
  let scrolls = false;
  for (let box = el; box && box !== body.parentElement; box = box.parentElement) {
    const x = getComputedStyle(box).overflowX;
    if ((x === 'auto' || x === 'scroll') && box.getBoundingClientRect().right <= column.right + 1) {
      scrolls = true;
      break;
    }
  }
  const r = el.getBoundingClientRect();
  // A code block shows all of its text: it fits the column or wraps. (One that scrolls hides
  // the end of its lines behind a scroll bar, which the reader of a signature or a command
  // line does not see.) A table may scroll inside its own box.
  const hidden = el.scrollWidth > el.clientWidth + 1;
  const cut = (el.tagName === 'PRE' && hidden) ||
              (!scrolls && (hidden || r.right > column.right + 1 || r.right > window.innerWidth));
  if (cut) found.push(el.tagName.toLowerCase() + ' ' + Math.round(r.width) + '/' +
                      Math.round(column.width) + 'px: ' + el.textContent.trim().slice(0, 60));
}
return found;
"""

# The classes and calls that the reference pages must show (an anchor per documented name).
EXPECTED = {
    "reference/python-api.html": [
        "quorv.Line", "quorv.Line.scan", "quorv.Drive", "quorv.Drive.save", "quorv.Drive.status",
        "quorv.StatusFlags", "quorv.QuorvError", "quorv.aio.Line", "quorv.aio.Line.scan",
        "quorv.aio.Drive.wait_until_stopped", "quorv.aio.Drive.save", "quorv.sim.Simulator",
    ],
    "reference/generated/dotnet-api.html": [
        "Quorv.QuorvLine", "Quorv.QuorvLine.Scan", "Quorv.QuorvLine.ScanAsync", "Quorv.Drive",
        "Quorv.Drive.Save", "Quorv.Drive.SaveAsync", "Quorv.Drive.WaitUntilStoppedAsync",
        "Quorv.QuorvException", "Quorv.QuorvLibraryNotFoundException",
    ],
}


def missing():
    try:
        import selenium  # noqa: F401
    except ImportError:
        return f"{sys.executable} cannot import selenium (Debian: python3-selenium)"
    for program, package in (("chromium", "chromium"), ("chromedriver", "chromium-driver")):
        if not shutil.which(program):
            return f"no {program} on PATH (Debian: {package})"
    return None


def main():
    html = Path(sys.argv[1]).resolve()
    reason = missing()
    if reason:
        print(f"SKIPPED: the documentation's pages need a browser: {reason}")
        return SKIP
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By

    options = webdriver.ChromeOptions()
    profile = tempfile.TemporaryDirectory(prefix="quorv-docs-chromium-")
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                 f"--window-size={WIDTH},900", f"--user-data-dir={profile.name}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    failures = []
    try:
        width = driver.execute_script("return window.innerWidth")
        if width != WIDTH:
            failures.append(f"the window is {width} px wide, not {WIDTH}")
        pages = sorted(p for p in html.rglob("*.html") if not p.name.startswith(("genindex", "search")))
        for page in pages:
            driver.get(page.as_uri())
            for cut in driver.execute_script(MEASURE):
                failures.append(f"{page.relative_to(html)}: cut off at {WIDTH} px: {cut}")
        for name, anchors in EXPECTED.items():
            page = html / name
            if not page.is_file():
                failures.append(f"{name}: no such page")
                continue
            driver.get(page.as_uri())
            ids = set(driver.execute_script(
                "return Array.from(document.querySelectorAll('[id]')).map(e => e.id)"))
            for anchor in anchors:
                # autodoc's ids are the Python names; the .NET page's are its labels
                # (dotnet-quorv-quorvline-scan for Quorv.QuorvLine.Scan).
                dotnet = "dotnet-" + anchor.lower().replace(".", "-")
                if anchor not in ids and dotnet not in ids:
                    failures.append(f"{name}: nothing documents {anchor}")
            if not driver.find_elements(By.CSS_SELECTOR, "dl.py, dl.describe"):
                failures.append(f"{name}: no class or member entries")
        print(f"{len(pages)} pages at {WIDTH} px")
    finally:
        driver.quit()
        profile.cleanup()
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
