"""The package as a type checker sees it: mypy --strict over the package with the typed forms
the build generated from the tables (gen_typing.py), and over the typed examples that use it
as a user's script would. Exits with 77 (a skip for CTest) when mypy is not installed.

    check_typing.py PACKAGE_DIR STUBS_DIR SCRIPT...
"""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path


def main():
    package, stubs = Path(sys.argv[1]), Path(sys.argv[2])
    scripts = [str(Path(s).resolve()) for s in sys.argv[3:]]
    mypy = shutil.which("mypy")
    if mypy is None:
        print("SKIP: mypy is not installed (Debian: mypy)")
        return 77
    with tempfile.TemporaryDirectory(prefix="quorv-typing-") as root:
        # The package as it is installed: its sources and the generated stubs side by side.
        tree = Path(root, "quorv")
        shutil.copytree(package, tree, ignore=shutil.ignore_patterns("__pycache__"))
        for stub in stubs.glob("*.pyi"):
            shutil.copy(stub, tree / stub.name)
        command = [mypy, "--strict", "--no-incremental", "--cache-dir", str(Path(root, ".cache")),
                   str(tree)] + scripts
        print(" ".join(command))
        done = subprocess.run(command, cwd=root, env={"MYPYPATH": root, "PATH": "/usr/bin:/bin"},
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(done.stdout.replace(root + "/", ""))
        return done.returncode


if __name__ == "__main__":
    sys.exit(main())
