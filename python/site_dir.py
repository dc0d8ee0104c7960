"""Where ``cmake --install`` puts the package below the installation prefix.

Prints the interpreter's ``purelib`` directory of its prefix scheme (``posix_prefix``, ``nt`` on
Windows) relative to the prefix. sysconfig answers in several forms: Debian's python3 gives
``lib/python3.11/site-packages`` for a base of ".", others ``./lib/...`` or a path below the
base, and a patched scheme may give a directory that ignores the base altogether. The base asked
for is a name that no real directory has, so the answer below it is found whatever its form.
"""
import os
import posixpath
import re
import sys
import sysconfig
from typing import Optional

BASE = "/quorv-install-prefix"


def relative_to_base(path: str, base: str = BASE) -> Optional[str]:
    """``path`` (an answer of sysconfig for ``base``) relative to ``base``, in '/' form; None
    when it is not below it."""
    path = path.replace("\\", "/")
    base = base.replace("\\", "/").rstrip("/")
    if path.startswith(base + "/"):
        rel = path[len(base) + 1:]
    elif posixpath.isabs(path) or re.match(r"^[A-Za-z]:", path):
        return None
    else:
        rel = path
    rel = posixpath.normpath(rel).lstrip("/")
    if rel in (".", "") or rel == ".." or rel.startswith("../"):
        return None
    return rel


def site_dir() -> str:
    scheme = "nt" if os.name == "nt" else "posix_prefix"
    base_vars = {name: BASE for name in ("base", "platbase", "installed_base", "installed_platbase")}
    rel = relative_to_base(sysconfig.get_path("purelib", scheme, vars=base_vars))
    if rel is None:
        if os.name == "nt":
            return "Lib/site-packages"
        return "lib/python{}.{}/site-packages".format(*sys.version_info[:2])
    return rel


if __name__ == "__main__":
    print(site_dir())
