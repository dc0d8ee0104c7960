"""Runs the browser tests of the commissioning page (test_page.py) under pytest, or reports why
they cannot run here and exits with 77, which CTest counts as a skip."""
import os
import shutil
import sys

SKIP = 77


def missing():
    try:
        import selenium  # noqa: F401
        import pytest  # noqa: F401
    except ImportError as e:
        return f"{sys.executable} cannot import {e.name} (Debian: python3-selenium, python3-pytest)"
    for program, package in (("chromium", "chromium"), ("chromedriver", "chromium-driver")):
        if not shutil.which(program):
            return f"no {program} on PATH (Debian: {package})"
    return None


def main():
    reason = missing()
    if reason:
        print(f"SKIPPED: the browser tests of 'quorvctl web' need a browser: {reason}")
        return SKIP
    import pytest
    here = os.path.dirname(os.path.abspath(__file__))
    return pytest.main(["-q", "-p", "no:cacheprovider", os.path.join(here, "test_page.py"), *sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())
