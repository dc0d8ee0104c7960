"""Builds the package; the native parts of a QuorvLib build go into it when one is found.

``pip install --no-build-isolation ./python`` (offline, with the setuptools of the system)
copies the library, its signature data exports.json and the simulator quorv-sim from the build
tree ($QUORV_BUILD_DIR, default ../build beside this directory) into the package, so that the
installed package finds them beside itself. Without a build tree the package is pure Python
and finds the library as quorv/_loader.py describes.
"""
import os
import shutil
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
NATIVE = {  # file in the package: candidates in the build tree
    "libquorv.so": ["src/libquorv.so"],
    "QuorvLib.dll": ["src/QuorvLib.dll"],
    "exports.json": ["share/quorv/exports.json"],
    "quorv-sim": ["sim/quorv-sim"],
}


class BuildWithNative(build_py):
    def run(self):
        super().run()
        tree = Path(os.environ.get("QUORV_BUILD_DIR", HERE.parent / "build"))
        target = Path(self.build_lib) / "quorv"
        for name, candidates in NATIVE.items():
            for c in candidates:
                source = tree / c
                if source.is_file():
                    shutil.copy2(source.resolve(), target / name)
                    break


setup(cmdclass={"build_py": BuildWithNative})
