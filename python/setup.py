"""Builds the package; the native parts of a QuorvLib build go into it when one is found.

``pip install --no-build-isolation ./python`` and ``python3 -m build --wheel --no-isolation``
(offline, with the setuptools and wheel of the system) copy the library, its signature data
exports.json and the simulator quorv-sim from the build tree ($QUORV_BUILD_DIR, default ../build
beside this directory) into the package, so that the installed package finds them beside
itself; the wheel is then one for this platform (py3-none-linux_x86_64: the library is loaded
through ctypes, so any Python 3 takes it). Without a build tree the package is pure Python and
finds the library as quorv/_loader.py describes.

The version is the project's: from the build tree's signature data, else from the project's
CMakeLists.txt, else (building from a source distribution) from its PKG-INFO.
"""
import json
import os
import re
import shutil
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
TREE = Path(os.environ.get("QUORV_BUILD_DIR", HERE.parent / "build"))
NATIVE = {  # file in the package: candidates in the build tree
    "libquorv.so": ["src/libquorv.so"],
    "QuorvLib.dll": ["src/QuorvLib.dll"],
    "exports.json": ["share/quorv/exports.json"],
    "quorv-sim": ["sim/quorv-sim"],
}
FOUND = {name: next((TREE / c for c in candidates if (TREE / c).is_file()), None)
         for name, candidates in NATIVE.items()}
BINARY = any(FOUND[name] for name in ("libquorv.so", "QuorvLib.dll", "quorv-sim"))


def version() -> str:
    data = TREE / "share" / "quorv" / "exports.json"
    if data.is_file():
        return json.loads(data.read_text(encoding="utf-8"))["version"]
    for text, pattern in ((HERE.parent / "CMakeLists.txt", r"^project\(QuorvLib VERSION ([0-9.]+)"),
                          (HERE / "PKG-INFO", r"^Version: (\S+)")):
        if text.is_file():
            match = re.search(pattern, text.read_text(encoding="utf-8"), re.MULTILINE)
            if match:
                return match.group(1)
    raise SystemExit("quorv: no version found (no build tree at %s, no CMakeLists.txt above "
                     "this directory, no PKG-INFO)" % TREE)


class BuildWithNative(build_py):
    def run(self):
        super().run()
        target = Path(self.build_lib) / "quorv"
        for name, source in FOUND.items():
            if source is not None:
                shutil.copy2(source.resolve(), target / name)


commands = {"build_py": BuildWithNative}
try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel module: pip builds through setuptools' own
    bdist_wheel = None
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """A wheel for this platform when it carries the native parts."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = not BINARY

        def get_tag(self):
            python, abi, platform = super().get_tag()
            return ("py3", "none", platform) if BINARY else (python, abi, platform)

    commands["bdist_wheel"] = PlatformWheel

setup(version=version(), cmdclass=commands)
