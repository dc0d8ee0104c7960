"""Finding and loading the native library and its signature data.

The library is looked for, in this order, at ``$QUORV_LIBRARY`` (a path), beside the package
(a copy inside the package directory, or where ``cmake --install`` put it), in a build tree
(``$QUORV_BUILD_DIR``, or a ``build`` directory above the package in a source checkout), and
last through ``ctypes.util.find_library("quorv")``. The signature data (``exports.json``) is
looked for at ``$QUORV_EXPORTS_JSON``, inside the package, where the installation put it, and
next to the library that was found (``../share/quorv/exports.json`` of its directory, or the
build tree's ``share/quorv``).
"""
from __future__ import annotations

import ctypes
import ctypes.util
import importlib
import json
import os
import struct
import sys
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Tuple

_PACKAGE = Path(__file__).resolve().parent

if sys.platform == "win32":
    _NAMES = ("QuorvLib.dll",)
elif sys.platform == "darwin":
    _NAMES = ("libquorv.dylib",)
else:
    _NAMES = ("libquorv.so", "libquorv.so.1")

#: True where the library uses the stdcall convention (32-bit Windows).
STDCALL = sys.platform == "win32" and struct.calcsize("P") == 4


def _installed() -> Dict[str, Path]:
    """Where ``cmake --install`` put the library, the data and the simulator (relative paths
    from the package directory), if it did."""
    try:
        # Written by the installation: a source tree has no such module.
        written = importlib.import_module(f"{__package__}._installed_paths")
    except ImportError:
        return {}
    paths: Dict[str, str] = written.PATHS
    return {k: (_PACKAGE / v).resolve() for k, v in paths.items()}


def _program(name: str) -> str:
    """The file name of the program NAME on this system: NAME.exe on Windows."""
    return name + ".exe" if sys.platform == "win32" else name


def _build_trees() -> List[Path]:
    trees = []
    if os.environ.get("QUORV_BUILD_DIR"):
        trees.append(Path(os.environ["QUORV_BUILD_DIR"]))
    for up in _PACKAGE.parents[:3]:
        trees.append(up / "build")
    return trees


def _library_candidates() -> List[Path]:
    found: List[Path] = []
    if os.environ.get("QUORV_LIBRARY"):
        return [Path(os.environ["QUORV_LIBRARY"])]
    for name in _NAMES:
        found.append(_PACKAGE / name)
    inst = _installed()
    if "library" in inst:
        found.append(inst["library"])
    for tree in _build_trees():
        for name in _NAMES:
            found.append(tree / "src" / name)
    return found


def _first(candidates: List[Path], looked: List[str],
           usable: Callable[[Path], bool] = Path.is_file) -> Optional[Path]:
    """The first usable candidate; each one looked at is noted in looked."""
    for path in candidates:
        looked.append(str(path))
        if usable(path):
            return path
    return None


def find_library() -> Tuple[Optional[str], List[str]]:
    """The path of the library to load and the places looked at."""
    looked: List[str] = []
    path = _first(_library_candidates(), looked)
    if path is not None:
        return str(path), looked
    if os.environ.get("QUORV_LIBRARY"):
        return None, looked
    name = ctypes.util.find_library("quorv") or ctypes.util.find_library("QuorvLib")
    looked.append('ctypes.util.find_library("quorv")')
    return name, looked


def load_library() -> Tuple[Any, str]:
    path, looked = find_library()
    if path is None:
        raise ImportError(
            "quorv: the QuorvLib library was not found; looked at: " + "; ".join(looked) +
            ". Set QUORV_LIBRARY to the path of " + _NAMES[0] + ".")
    loader = ctypes.WinDLL if STDCALL else ctypes.CDLL  # type: ignore[attr-defined]
    try:
        return loader(path), path
    except OSError as e:
        raise ImportError(f"quorv: cannot load {path}: {e}") from e


def find_exports(library_path: str) -> Tuple[Optional[Path], List[str]]:
    looked: List[str] = []
    candidates: List[Path] = []
    if os.environ.get("QUORV_EXPORTS_JSON"):
        candidates.append(Path(os.environ["QUORV_EXPORTS_JSON"]))
    candidates.append(_PACKAGE / "exports.json")
    inst = _installed()
    if "exports" in inst:
        candidates.append(inst["exports"])
    # A bare name (from find_library) has no directory; a path has one (on Windows with / or \).
    lib_dir = Path(library_path).resolve().parent if Path(library_path).name != library_path else None
    if lib_dir is not None:
        candidates.append(lib_dir.parent / "share" / "quorv" / "exports.json")
        candidates.append(lib_dir / "share" / "quorv" / "exports.json")
    for tree in _build_trees():
        candidates.append(tree / "share" / "quorv" / "exports.json")
    for prefix in (sys.prefix, "/usr/local", "/usr"):
        candidates.append(Path(prefix) / "share" / "quorv" / "exports.json")
    return _first(candidates, looked), looked


def load_exports(library_path: str) -> Dict[str, Any]:
    path, looked = find_exports(library_path)
    if path is None:
        raise ImportError("quorv: the signature data exports.json was not found; looked at: " +
                          "; ".join(looked) + ". Set QUORV_EXPORTS_JSON to its path.")
    with open(path, encoding="utf-8") as f:
        data: Dict[str, Any] = json.load(f)
    return data


def find_simulator() -> Tuple[Optional[str], List[str]]:
    """The quorv-sim program (quorv-sim.exe on Windows): $QUORV_SIM, beside the package, a
    build tree, then PATH."""
    import shutil
    looked: List[str] = []
    if os.environ.get("QUORV_SIM"):
        looked.append(os.environ["QUORV_SIM"])
        return (os.environ["QUORV_SIM"] if Path(os.environ["QUORV_SIM"]).is_file() else None,
                looked)
    program_name = _program("quorv-sim")
    candidates = [_PACKAGE / program_name]
    inst = _installed()
    if "simulator" in inst:
        candidates.append(inst["simulator"])
    for tree in _build_trees():
        candidates.append(tree / "sim" / program_name)
    program = _first(candidates, looked, lambda c: c.is_file() and os.access(c, os.X_OK))
    if program is not None:
        return str(program), looked
    looked.append("PATH")
    return shutil.which("quorv-sim"), looked
