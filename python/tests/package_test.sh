#!/bin/sh
# Installs the package twice, with pip (offline, from a copy of the sources) and with
# cmake --install, and runs a line against the simulator from each installation with an
# environment that points nowhere: the package finds its library, data and simulator itself.
#
#   package_test.sh PYTHON PACKAGE_SOURCE BUILD_DIR CMAKE SITEDIR
set -eu
python=$1 source=$2 build=$3 cmake=$4 sitedir=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset QUORV_LIBRARY QUORV_EXPORTS_JSON QUORV_SIM QUORV_BUILD_DIR PYTHONPATH

check='
import pathlib, sys, quorv, quorv.sim
where = sys.argv[1]
assert quorv.lib.path.startswith(where), (quorv.lib.path, where)
# The typed forms that the build generated from the tables come with the package.
for stub in ("_flags.pyi", "_attributes.pyi", "_exports.pyi", "_records.pyi", "py.typed"):
    assert (pathlib.Path(quorv.__file__).parent / stub).is_file(), stub
with quorv.sim.Simulator() as sim:
    assert sim.argv[0].startswith(where), sim.argv[0]
    with quorv.Line(sim.path) as line:
        line.drive().velocity = 1.5
        assert line.drive().velocity == 1.5
print("ok", quorv.lib.path)
'

# pip, from a copy (the build leaves its work files beside the sources).
cp -r "$source" "$work/src"
rm -rf "$work/src/tests"
QUORV_BUILD_DIR=$build "$python" -m pip install --quiet --no-build-isolation --no-index \
    --no-deps --target "$work/pip" "$work/src" 2>&1 | grep -v "WARNING: Running pip as" || true
(cd "$work" && PYTHONPATH="$work/pip" "$python" -c "$check" "$work/pip/quorv")

# The pytest plugin comes with the pip installation (entry point pytest11): a test of a user's
# own takes the fixture without naming the plugin.
mkdir "$work/user"
cat >"$work/user/test_user.py" <<'PY'
import pytest
import quorv

@pytest.mark.quorv_sim(drives=2)
def test_uses_the_fixture(quorv_sim):
    with quorv.Line(quorv_sim.path, timeout_ms=100) as line:
        assert line.drive(2).velocity == 0.0
PY
(cd "$work/user" && PYTHONPATH="$work/pip" "$python" -m pytest -q -p no:cacheprovider test_user.py)

# cmake --install into a prefix: the package lands where this interpreter's own prefix scheme
# looks for it (asked here, not taken from the build's setting).
"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
site=$("$python" -c 'import sys, sysconfig
print(sysconfig.get_path("purelib", "posix_prefix", vars={"base": sys.argv[1], "platbase": sys.argv[1]}))' "$work/prefix")
[ -f "$site/quorv/__init__.py" ] || {
    echo "the package is not in $site (installed as $sitedir):" >&2
    find "$work/prefix" -name __init__.py >&2
    exit 1
}
(cd "$work" && PYTHONPATH="$site" "$python" -c "$check" "$work/prefix")
