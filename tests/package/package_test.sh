#!/usr/bin/env bash
# The packages as users get them. Builds every artefact (cmake --workflow --preset package, into
# dist/), then uses the artefacts alone, with no build tree on any search path:
#
#   wheel    installs into a fresh venv without system site packages, runs the Python example
#            of the documentation against the bundled simulator; pip uninstall leaves nothing
#            behind
#   NuGet    restores the package from a local feed, builds the project the package carries
#            (example/) with xbuild as it is, runs it against the simulator without
#            LD_LIBRARY_PATH
#   Windows  the 32-bit quorvctl.exe under Wine against quorv-sim --listen (get, move); a C host
#            linked against the MinGW import library and one linked as MSVC links (clang, lld-link)
#            against QuorvLib.lib, both run under Wine; the installers (.msi) for x86 and x64,
#            their tables read by msiinfo, installed, used and removed under Wine (msi_test.sh)
#   .deb     lintian finds no error; quorv-tools recommends libjs-chart.js; installed on this
#            machine: quorvctl --version and --sim get VE, the C example built against
#            libquorv-dev through pkg-config, CMake and the static library, the Python package
#            from python3-quorv, the schema of check's report and the HTML documentation
#            (quorv-doc); then purged, leaving nothing behind
#   dist/    holds the artefacts alone (no CPack work tree)
#
#   package_test.sh SOURCE_DIR [--no-build]     (--no-build: take dist/ as it is)
#
# Needs root (it installs the .debs) on Debian with the tools of .ci/run. Exit status 0 passed,
# 1 failed, 77 skipped (not root, or a QuorvLib is installed already: the test would not show
# which one a program used).
set -uo pipefail

source_dir=$(cd "$1" && pwd)
build=1
[ "${2:-}" = --no-build ] && build=0
dist=$source_dir/dist

skip() { echo "SKIPPED: $*"; exit 77; }
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
step() { echo; echo "== $*"; }
# expect WHAT EXPECTED ACTUAL
expect() {
    if [ "$2" = "$3" ]; then echo "ok: $1: $3"; else fail "$1: expected '$2', got '$3'"; fi
}

[ "$(id -u)" = 0 ] || skip "installing the .debs needs root"
for tool in dpkg lintian xbuild mono nuget wine clang lld-link i686-w64-mingw32-gcc-posix cc pkg-config; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (see .ci/run)"
done
if dpkg-query -W -f '${Status}\n' libquorv1 libquorv-dev quorv-tools python3-quorv quorv-doc 2>/dev/null \
       | grep -q 'install ok' || ldconfig -p | grep -q 'libquorv\.so'; then
    skip "a QuorvLib is installed on this machine already"
fi

version=$(sed -n 's/^project(QuorvLib VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in CMakeLists.txt"; exit 1; }

if [ "$build" = 1 ]; then
    step "building the packages (cmake --workflow --preset package)"
    rm -rf "$dist"
    (cd "$source_dir" && cmake --workflow --preset package) >"${TMPDIR:-/tmp}/quorv-package-build.log" 2>&1 || {
        tail -50 "${TMPDIR:-/tmp}/quorv-package-build.log"
        echo "FAILED: the package workflow"
        exit 1
    }
fi
debs=("$dist"/*.deb)
wheel=$(ls "$dist"/quorv-"$version"-*.whl 2>/dev/null | head -1)
nupkg=$dist/Quorv.$version.nupkg
winzip=$dist/QuorvLib-$version-windows.zip
for f in "${debs[0]}" "$wheel" "$nupkg" "$winzip" "$dist/QuorvLib-$version-windows-x86.msi" \
         "$dist/QuorvLib-$version-windows-x64.msi"; do
    [ -f "$f" ] || { echo "FAILED: $f is missing in $dist"; exit 1; }
done
# dist/ holds what is handed out and nothing else.
extra=$(cd "$dist" && ls -A | grep -Ev "^(libquorv[0-9]+|libquorv-dev|quorv-tools|python3-quorv)_${version}_[a-z0-9]+\.deb$|^quorv-doc_${version}_all\.deb$|^quorv-${version}-py3-none-[a-z0-9_]+\.whl$|^Quorv\.${version}\.nupkg$|^QuorvLib-${version}-windows\.zip$|^QuorvLib-${version}-windows-(x86|x64)\.msi$")
expect "files in dist/ besides the artefacts" "" "$(echo $extra)"

# Nothing of a build tree on a search path: the system's PATH and no library or module paths.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
unset LD_LIBRARY_PATH PYTHONPATH MONO_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH PIP_FIND_LINKS \
      QUORV_LIBRARY QUORV_EXPORTS_JSON QUORV_SIM QUORV_BUILD_DIR
work=$(mktemp -d "${TMPDIR:-/tmp}/quorv-package.XXXXXX")
cd "$work" || exit 1
export HOME=$work/home
mkdir -p "$HOME"

pids=()
debs_installed=0
wine_started=0
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
    [ "$wine_started" = 1 ] && { wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1; }
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    [ "$debs_installed" = 1 ] && dpkg --purge quorv-doc python3-quorv quorv-tools libquorv-dev libquorv1 >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

# start_sim NAME SIM ARGS...: runs the simulator, waits for its first line (the device path) and
# sets started (that line).
start_sim() {
    local name=$1 sim=$2
    shift 2
    "$sim" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "$work/$name.out" ] && break
        sleep 0.05
    done
    started=$(head -n 1 "$work/$name.out")
    [ -n "$started" ] || { cat "$work/$name.err"; fail "$name: $sim did not start"; }
}

# ---- the wheel --------------------------------------------------------------------------------
step "wheel: $(basename "$wheel") into a fresh venv"
python3 -m venv "$work/venv" || fail "python3 -m venv"
venv_python=$work/venv/bin/python
"$work/venv/bin/pip" install --isolated --no-index --quiet "$wheel" || fail "pip install the wheel"
site=$("$venv_python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
wheel_sim=$site/quorv/quorv-sim
# The example of the documentation's page on the Python package, as it stands there: the first
# python code block, its indent taken off.
awk 'take && /^[^ ]/ { exit } take { sub(/^   /, ""); print }
     /^\.\. code-block:: python$/ { take = 1 }' \
    "$source_dir/docs/reference/python.rst" >"$work/example.py"
grep -q quorv "$work/example.py" || fail "no Python example in docs/reference/python.rst"
expect "the documentation's example (4000 steps, VE, not moving)" "4000 5.0 False" \
    "$(cd "$work" && "$venv_python" example.py 2>&1 | tail -1)"
expect "the library, simulator and version the package uses" \
    "$site/quorv/libquorv.so $wheel_sim $version" \
    "$("$venv_python" -c 'import quorv, quorv.sim
with quorv.sim.Simulator() as sim: print(quorv.lib.path, sim.argv[0], quorv.__version__)' 2>&1)"
[ -x "$wheel_sim" ] || fail "the bundled quorv-sim is not executable"
cp "$wheel_sim" "$work/quorv-sim"   # the simulator for the NuGet and Windows checks below
"$work/venv/bin/pip" uninstall --isolated --yes --quiet quorv || fail "pip uninstall quorv"
left=$(find "$work/venv" -iname '*quorv*' | head)
expect "files of quorv left in the venv after pip uninstall" "" "$left"

# ---- NuGet ------------------------------------------------------------------------------------
step "NuGet: $(basename "$nupkg") from a local feed into a Mono project"
mkdir -p "$work/feed" "$work/app"
cp "$nupkg" "$work/feed/"
(cd "$work/app" && nuget install Quorv -Version "$version" -Source "$work/feed" -OutputDirectory packages \
     -NonInteractive >"$work/nuget.log" 2>&1) || { cat "$work/nuget.log"; fail "nuget install"; }
# The project the package carries, as its documentation says: copied out and built as it is.
cp "$work/app/packages/Quorv.$version/example/"* "$work/app/" || fail "the package has no example/"
(cd "$work/app" && xbuild /nologo /verbosity:quiet FirstMove.csproj >"$work/xbuild.log" 2>&1) \
    || { cat "$work/xbuild.log"; fail "xbuild of the package's example project"; }
start_sim nuget_sim "$work/quorv-sim"
expect "the package's example project on the simulator" "moved from 0 to 2500" \
    "$(mono "$work/app/bin/FirstMove.exe" "$started" 2500 2>&1)"

# ---- Windows ----------------------------------------------------------------------------------
step "Windows: $(basename "$winzip") under Wine"
(cd "$work" && unzip -q "$winzip") || fail "unzip"
win=$work/QuorvLib-$version-windows
export WINEPREFIX=$work/wine WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_started=1
timeout 120 wineboot --init >/dev/null 2>&1
timeout 60 wineserver -w
start_sim wine_sim "$work/quorv-sim" --listen 127.0.0.1:0
net=$started
w() { (cd "$win/x86" && timeout 120 wine "$@" 2>&1 | tr -d '\r'); }
expect "quorvctl.exe --version" "quorvctl $version (library $version)" "$(w quorvctl.exe --version)"
expect "quorvctl.exe get VE" "VE=0.000" "$(w quorvctl.exe --device "$net" get VE)"
w quorvctl.exe --device "$net" move --rel 1000 --vel 10 >"$work/move.out" || fail "quorvctl.exe move"
expect "quorvctl.exe get IP after the move" "IP=1000" "$(w quorvctl.exe --device "$net" get IP)"
# A C host against the MinGW import library and the written-out header of the zip.
i686-w64-mingw32-gcc-posix -std=c11 -O2 -Wall -Wextra -Werror -I"$win/include" \
    -o "$win/x86/relmove.exe" "$source_dir/examples/relmove/main.c" "$win/x86/libQuorvLib.dll.a" -static \
    || fail "linking relmove.exe against libQuorvLib.dll.a"
expect "relmove.exe (MinGW import library)" "moved from 1000 to 1500" "$(w relmove.exe "$net" 500)"
# A host linked as MSVC links: no C runtime, only QuorvLib.lib.
clang --target=i686-pc-windows-msvc -O1 -Wall -Wextra -Werror -DQUORV_EXPECTED_VERSION="\"$version\"" \
    -I"$win/include" -c "$source_dir/tests/package/msvc_host.c" -o "$work/msvc_host.obj" \
    && lld-link /nologo /machine:x86 /subsystem:console /entry:start /nodefaultlib "$work/msvc_host.obj" \
        "$win/x86/QuorvLib.lib" /out:"$win/x86/msvc_host.exe" || fail "linking against QuorvLib.lib"
(cd "$win/x86" && timeout 120 wine msvc_host.exe >/dev/null 2>&1)
expect "msvc_host.exe (QuorvLib.lib) exit status" 0 "$?"
for f in README.txt x86/quorv-sim.exe x64/quorv-sim.exe x86/chart.min.js x64/chart.min.js x86/chart.js-LICENSE.txt \
    x64/chart.js-LICENSE.txt; do
    [ -f "$win/$f" ] && echo "ok: the zip holds $f" || fail "the zip has no $f"
done
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1

step "Windows installers: their tables, and installed and removed under Wine"
bash "$source_dir/tests/package/msi_test.sh" "$dist" "$version" || fail "the Windows installers"

# ---- Debian packages --------------------------------------------------------------------------
step "lintian"
lintian --no-cfg "${debs[@]}" >"$work/lintian.txt" 2>&1
lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.txt"
[ "$lintian_status" = 0 ] || fail "lintian reports errors (status $lintian_status)"

expect "quorv-tools recommends" "libjs-chart.js" \
    "$(dpkg-deb -f "$(ls "$dist"/quorv-tools_*.deb)" Recommends)"

step "dpkg -i $(cd "$dist" && echo *.deb)"
debs_installed=1
dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
expect "quorvctl on PATH" /usr/bin/quorvctl "$(command -v quorvctl)"
expect "quorvctl --version" "quorvctl $version (library $version)" "$(quorvctl --version 2>&1)"
expect "quorvctl --sim get VE" "VE=0.000" "$(quorvctl --sim get VE 2>&1)"
start_sim deb_sim /usr/bin/quorv-sim --link "$work/line"
cp -r "$source_dir/examples/relmove" "$work/relmove-src"
cc -Wall -Wextra -Werror -o "$work/relmove-pc" "$work/relmove-src/main.c" $(pkg-config --cflags --libs quorv) \
    || fail "building the example through pkg-config"
cmake -S "$work/relmove-src" -B "$work/relmove-cmake" >"$work/cmake.log" 2>&1 \
    && cmake --build "$work/relmove-cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "building the example with CMake"; }
cc -Wall -Wextra -Werror -o "$work/relmove-static" "$work/relmove-src/main.c" \
    $(pkg-config --cflags quorv) -Wl,-Bstatic -lquorv -Wl,-Bdynamic $(pkg-config --static --libs-only-other quorv) -lstdc++ -lm \
    || fail "building the example against libquorv.a"
expect "relmove (CMake)" "moved from 0 to 4000" "$("$work/relmove-cmake/relmove" "$work/line" 4000 2>&1)"
expect "relmove (pkg-config)" "moved from 4000 to 5000" "$("$work/relmove-pc" "$work/line" 1000 2>&1)"
expect "relmove (libquorv.a)" "moved from 5000 to 5500" "$("$work/relmove-static" "$work/line" 500 2>&1)"
expect "libquorv.so in the statically linked program" "" "$(ldd "$work/relmove-static" | grep libquorv)"
expect "python3-quorv: library, simulator and version" \
    "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)/libquorv.so.$version /usr/bin/quorv-sim $version" \
    "$(cd "$work" && /usr/bin/python3 -c 'import quorv, quorv.sim
with quorv.sim.Simulator() as sim, quorv.Line(sim.path) as line:
    line.drive().velocity = 1.5
    assert line.drive().velocity == 1.5
    print(quorv.lib.path, sim.argv[0], quorv.__version__)' 2>&1)"

expect "the schema of check's report, installed" "ok" \
    "$(python3 -c 'import json, sys; json.load(open(sys.argv[1])); print("ok")' \
           /usr/share/quorv/check-report.schema.json 2>&1)"
for page in index.html reference/python-api.html reference/generated/dotnet-api.html; do
    [ -s "/usr/share/doc/quorv-doc/html/$page" ] || fail "quorv-doc: no /usr/share/doc/quorv-doc/html/$page"
done
grep -q "quorv.aio.Line.scan" /usr/share/doc/quorv-doc/html/reference/python-api.html \
    || fail "quorv-doc: the Python reference lacks quorv.aio.Line.scan"

step "dpkg --purge"
kill "${pids[-1]}" 2>/dev/null
wait "${pids[-1]}" 2>/dev/null
dpkg --purge quorv-doc python3-quorv quorv-tools libquorv-dev libquorv1 >"$work/purge.log" 2>&1 \
    || { cat "$work/purge.log"; fail "dpkg --purge"; }
debs_installed=0
grep -i 'not empty\|warning' "$work/purge.log" && fail "dpkg --purge left something behind"
left=$(for f in /usr/bin/quorvctl /usr/bin/quorv-sim /usr/include/QuorvLib.h /usr/include/quorv \
                /usr/share/quorv /usr/share/doc/quorv-doc /usr/lib/python3/dist-packages/quorv; do
           [ -e "$f" ] && echo "$f"; done
       ldconfig -p | grep libquorv)
expect "files left after purging" "" "$left"

echo
if [ "$failures" = 0 ]; then
    echo "PASSED"
    exit 0
fi
echo "FAILED: $failures checks"
exit 1
