"""The installation's site directory below the prefix, from every form of sysconfig's answer."""
import importlib.util
import sysconfig
from pathlib import Path

import pytest

_spec = importlib.util.spec_from_file_location("site_dir", Path(__file__).parents[1] / "site_dir.py")
site_dir = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(site_dir)

B = site_dir.BASE


@pytest.mark.parametrize("answer, expected", [
    (B + "/lib/python3.11/site-packages", "lib/python3.11/site-packages"),
    (B + "/./lib/python3.11/site-packages", "lib/python3.11/site-packages"),
    (B + "/local/lib/python3.11/dist-packages", "local/lib/python3.11/dist-packages"),
    (B + "//lib64/python3.12/site-packages/", "lib64/python3.12/site-packages"),
    ("lib/python3.11/site-packages", "lib/python3.11/site-packages"),   # base ignored, relative
    ("./lib/python3.11/site-packages", "lib/python3.11/site-packages"),
    ("/usr/lib/python3/dist-packages", None),                           # base ignored, absolute
    (B + "-other/lib/python3.11/site-packages", None),                  # a sibling of the base
    (B, None),
    (B + "/../lib/python3", None),
    ("C:/Python311/Lib/site-packages", None),
])
def test_answers(answer, expected):
    assert site_dir.relative_to_base(answer) == expected


def test_windows_form():
    assert site_dir.relative_to_base("C:\\quorv\\Lib\\site-packages", "C:\\quorv") == "Lib/site-packages"


def test_this_interpreter_installs_where_it_imports_from(tmp_path):
    # What the interpreter's own prefix scheme names for a prefix is where the package goes.
    rel = site_dir.site_dir()
    scheme = "nt" if sysconfig.get_default_scheme() == "nt" else "posix_prefix"
    wanted = sysconfig.get_path("purelib", scheme, vars={"base": str(tmp_path), "platbase": str(tmp_path)})
    assert (tmp_path / rel).resolve() == Path(wanted).resolve()
