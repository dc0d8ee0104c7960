"""The example at the top of the documentation's page on the Python package runs as written."""
import re
import subprocess
import sys
from pathlib import Path

PAGE = Path(__file__).resolve().parents[2] / "docs" / "reference" / "python.rst"


def first_python_block(text):
    """The first ``.. code-block:: python`` of an .rst page, its indent taken off."""
    block = re.search(r"^\.\. code-block:: python\n\n((?:(?:   .*)?\n)+)", text, re.M)
    assert block, "no python code block"
    return "\n".join(line[3:] for line in block.group(1).splitlines()).strip() + "\n"


def test_docs_example_runs():
    code = first_python_block(PAGE.read_text())
    assert len(code.strip().splitlines()) <= 10
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["4000", "5.0", "False"]
