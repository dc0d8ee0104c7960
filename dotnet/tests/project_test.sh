#!/bin/sh
# The NuGet package as a C# user takes it, on Mono: its example project (example/ in the
# package) built by xbuild as it is and run against the simulator with nothing set in the
# environment; then the native library's places: gone from beside Quorv.dll (the error names
# where it looked and what to set), under runtimes/linux-x64/native beside Quorv.dll, and named
# by QUORV_LIBRARY.
#
#   project_test.sh NUPKG VERSION QUORV_SIM
set -u
nupkg=$1 version=$2 sim=$3
for tool in xbuild mono unzip; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (Debian: mono-xbuild, unzip)"; exit 77; }
done
work=$(mktemp -d)
simpid=
trap '[ -n "$simpid" ] && kill "$simpid" 2>/dev/null; rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH MONO_PATH QUORV_LIBRARY
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# What nuget install does: the package unzipped into packages/Quorv.VERSION.
mkdir -p "$work/app/packages/Quorv.$version"
(cd "$work/app/packages/Quorv.$version" && unzip -q "$nupkg") || fail "unzip $nupkg"
cp "$work/app/packages/Quorv.$version/example/"* "$work/app/" || fail "the package has no example/"
(cd "$work/app" && xbuild /nologo /verbosity:quiet FirstMove.csproj >"$work/xbuild.log" 2>&1) \
    || { cat "$work/xbuild.log"; fail "xbuild FirstMove.csproj"; }

"$sim" >"$work/sim.out" 2>"$work/sim.err" &
simpid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
device=$(head -n 1 "$work/sim.out")
[ -n "$device" ] || { cat "$work/sim.err"; fail "quorv-sim did not start"; exit 1; }

bin=$work/app/bin
run() { (cd "$work" && mono "$bin/FirstMove.exe" "$device" 1000 2>&1); }
# check WHAT EXPECTED-SUBSTRING OUTPUT
check() {
    case "$3" in *"$2"*) echo "ok: $1" ;; *) fail "$1: expected '$2' in: $3" ;; esac
}

check "the package's example, built by xbuild, on the simulator" "moved from 0 to 1000" "$(run)"

mv "$bin/libquorv.so" "$work/libquorv.so"
out=$(run)
check "without the library: the exception" "QuorvLibraryNotFoundException" "$out"
check "without the library: where it looked" "Looked at: $bin/libquorv.so (no such file)" "$out"
check "without the library: the runtimes folder looked at" "$bin/runtimes/linux-x64/native/libquorv.so (no such file)" "$out"
check "without the library: what to set" "set QUORV_LIBRARY to the library's path" "$out"

out=$(QUORV_LIBRARY=$work/libquorv.so run)
check "QUORV_LIBRARY names the library" "moved from 1000 to 2000" "$out"

mkdir -p "$bin/runtimes/linux-x64/native"
mv "$work/libquorv.so" "$bin/runtimes/linux-x64/native/libquorv.so"
check "the library under runtimes/linux-x64/native beside Quorv.dll" "moved from 2000 to 3000" "$(run)"

[ "$failures" = 0 ] && { echo PASSED; exit 0; }
exit 1
