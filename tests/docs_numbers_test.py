"""The numbers of the library's timing contract that the documentation states are the ones in
the code: the hand-over of the library lock to a thread that has waited, the most a thread
waits for the lock, and the execute time-out after Open. Each is read from its constant in the
sources and looked for in every page that states it, so that a page cannot keep an old value.

    docs_numbers_test.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

# (constant, the file that defines it, [(page, pattern with one group: the number stated)])
FACTS = [
    ("kStarvationLimit", "src/core/recursive_timed_mutex.h", [
        ("docs/explanation/threads.rst", r"has waited (\d+) ms is handed"),
        ("docs/howto/benchmarks.rst", r"has waited (\d+) ms is handed"),
    ]),
    ("kLockWait", "src/core/library_object.h", [
        ("docs/explanation/threads.rst", r"sleeps \(it never spins\) for at most (\d+) ms"),
        ("docs/explanation/transactions.rst", r"waits at most (\d+) ms for the library lock"),
    ]),
    ("kDefaultExecuteTimeOut", "src/core/library_object.h", [
        ("docs/explanation/transactions.rst", r"\((\d+) ms after ``Open``\)"),
        ("docs/howto/troubleshooting.rst", r"(\d+) ms after ``Open``"),
    ]),
]


def constant_ms(source, name):
    """The value of NAME in SOURCE: `name = N`, `name{N}` or `name = std::chrono::milliseconds(N)`."""
    pattern = re.escape(name) + r"\s*(?:=\s*)?(?:std::chrono::milliseconds)?[({]?\s*(\d+)\b"
    found = re.search(pattern, source)
    return int(found.group(1)) if found else None


def main():
    root = Path(sys.argv[1])
    failures = 0
    for name, defined_in, pages in FACTS:
        value = constant_ms((root / defined_in).read_text(), name)
        if value is None:
            print(f"FAIL: {name} not found in {defined_in}")
            failures += 1
            continue
        for page, pattern in pages:
            stated = [int(n) for n in re.findall(pattern, " ".join((root / page).read_text().split()))]
            if not stated:
                print(f"FAIL: {page} no longer states {name} ({pattern!r})")
                failures += 1
            elif any(n != value for n in stated):
                print(f"FAIL: {page} says {stated} ms, {defined_in} has {name} = {value} ms")
                failures += 1
            else:
                print(f"ok: {page}: {name} = {value} ms")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
