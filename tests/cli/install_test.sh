#!/usr/bin/env bash
# Installs a build into a temporary prefix, builds the example host program against the
# installed CMake package (and once more through pkg-config), and runs both and the installed
# quorvctl against the installed quorv-sim.
#
#   install_test.sh CMAKE BUILD_DIR EXAMPLE_DIR WORK_DIR LIBDIR C_COMPILER [SANITIZERS]
set -euo pipefail

if [[ $# -lt 6 ]]; then
    echo "usage: $0 CMAKE BUILD_DIR EXAMPLE_DIR WORK_DIR LIBDIR C_COMPILER [SANITIZERS]" >&2
    exit 2
fi
cmake=$1 build=$2 example=$3 work=$4 libdir=$5 cc=$6 sanitize=${7:-}
prefix=$work/prefix

fail() { echo "install_test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

for f in include/QuorvLib.h include/quorv/parameters.def include/quorv/status.def \
         share/quorv/exports.json \
         "$libdir/libquorv.so" "$libdir/libquorv.so.1" bin/quorvctl bin/quorv-sim \
         "$libdir/cmake/QuorvLib/QuorvLibConfig.cmake" \
         "$libdir/cmake/QuorvLib/QuorvLibConfigVersion.cmake" \
         "$libdir/cmake/QuorvLib/QuorvLibTargets.cmake" "$libdir/pkgconfig/quorv.pc"; do
    [[ -e $prefix/$f ]] || fail "not installed: $f"
done
[[ -L $prefix/$libdir/libquorv.so ]] || fail "libquorv.so is not a link to the versioned library"
# A build with quorv-edge installs it with its service and example, under the prefix too.
if [[ -f $build/tools/quorv-edge.service ]]; then
    for f in bin/quorv-edge lib/systemd/system/quorv-edge.service share/quorv/edge/edge.conf.example; do
        [[ -e $prefix/$f ]] || fail "not installed: $f"
    done
    grep -qx "ExecStart=.*/quorv-edge --config /etc/quorv-edge/edge.conf" \
        "$prefix/lib/systemd/system/quorv-edge.service" || fail "the unit does not start quorv-edge"
fi
# The installed header has every prototype written out, so that grepping a name finds it.
grep -qxF 'QUORV_API int QUORV_CALL ReadVelocity(int port, int node, double* value);' \
    "$prefix/include/QuorvLib.h" || fail "the installed header does not declare ReadVelocity plainly"

# Staged for the system's own prefix (as a distribution package is built), the pkg-config file
# needs no run path: the loader finds the library there by itself.
DESTDIR=$work/staged "$cmake" --install "$build" --prefix /usr >"$work/install-staged.log"
staged_pc=$work/staged/usr/$libdir/pkgconfig/quorv.pc
[[ -f $staged_pc ]] || fail "not installed under DESTDIR: usr/$libdir/pkgconfig/quorv.pc"
grep -qx "prefix=/usr" "$staged_pc" || fail "quorv.pc staged for /usr names $(grep '^prefix=' "$staged_pc")"
if [[ $libdir != /* ]] && grep -q -- "-rpath" "$staged_pc"; then
    fail "quorv.pc for the prefix /usr carries a run path: $(grep '^Libs:' "$staged_pc")"
fi

# 'quorvctl help check' names the place of its report's schema as installed: staged at the
# build's own prefix, the schema is there.
own_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$work/own "$cmake" --install "$build" --prefix "$own_prefix" >"$work/install-own.log"
schema=$(LD_LIBRARY_PATH=$prefix/$libdir "$prefix/bin/quorvctl" help check | grep -oE '/[^ ]*check-report\.schema\.json' || true)
[[ -n $schema ]] || fail "'quorvctl help check' names no installed schema: $("$prefix/bin/quorvctl" help check | grep -i schema)"
[[ -f $work/own$schema ]] || fail "'quorvctl help check' names $schema, which the install does not put there"

# The example must build warning-free as C against the installed header. A sanitized library
# needs the sanitizer runtimes from the program, with Clang's C++ part (and libstdc++) even
# for a C program.
flags="-Wall -Wextra -Wpedantic -Werror"
extra_libs=
if [[ -n $sanitize ]]; then
    flags="$flags -fsanitize=$sanitize"
    if "$cc" --version | grep -q clang; then
        flags="$flags -fsanitize-link-c++-runtime"
        extra_libs=-lstdc++
    fi
fi
"$cmake" -S "$example" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_C_STANDARD_LIBRARIES="$extra_libs" -DCMAKE_BUILD_TYPE=Release \
    >"$work/example-configure.log" ||
    { cat "$work/example-configure.log" >&2; fail "configuring the example failed"; }
"$cmake" --build "$work/example" >"$work/example-build.log" 2>&1 ||
    { cat "$work/example-build.log" >&2; fail "building the example failed"; }

# The same program through pkg-config.
pc_built=
if command -v pkg-config >/dev/null; then
    export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
    [[ $(pkg-config --modversion quorv) == 1.* ]] || fail "pkg-config: unexpected version"
    # The paths are plain: the prefix as installed, without a way through lib/pkgconfig/../..
    cflags=$(pkg-config --cflags quorv)
    [[ ${cflags%" "} == "-I$prefix/include" ]] ||
        fail "pkg-config: --cflags printed '$cflags', expected -I$prefix/include"
    pc_libdir=$(pkg-config --variable=libdir quorv)
    [[ $(cd "$pc_libdir" && pwd -P) == $(cd "$prefix/$libdir" && pwd -P) ]] ||
        fail "pkg-config: libdir $pc_libdir is not the installed $prefix/$libdir"
    # Outside the system's library directories the file carries the run path itself: the
    # program runs without LD_LIBRARY_PATH and without a run path of its own.
    [[ $(pkg-config --libs quorv) == *"-Wl,-rpath,$pc_libdir"* ]] ||
        fail "pkg-config: no run path to $pc_libdir in '$(pkg-config --libs quorv)'"
    # shellcheck disable=SC2046,SC2086
    "$cc" $flags -o "$work/relmove-pc" "$example/main.c" $(pkg-config --cflags --libs quorv) \
        $extra_libs || fail "building the example through pkg-config failed"
    pc_built=1
fi

# Run them on the installed simulator.
sim_out=$work/sim.out
"$prefix/bin/quorv-sim" >"$sim_out" 2>"$work/sim.err" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [[ -s $sim_out ]] && break
    sleep 0.05
done
device=$(head -n 1 "$sim_out")
[[ $device == /dev/* ]] || fail "quorv-sim printed no device path"

unset LD_LIBRARY_PATH
"$work/example/relmove" "$device" 4000 || fail "the example built with find_package failed"
expected=4000
if [[ -n $pc_built ]]; then
    "$work/relmove-pc" "$device" 1000 || fail "the example built with pkg-config failed"
    expected=5000
fi
out=$("$prefix/bin/quorvctl" --device "$device" get IP) || fail "the installed quorvctl failed"
[[ $out == "IP=$expected" ]] || fail "quorvctl get IP printed '$out', expected IP=$expected"
echo "install_test: installed package, example and tools work"
