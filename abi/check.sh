#!/usr/bin/env bash
# The ABI check of libquorv.so: builds the shared library as a Release build with debug
# information (GCC, the library alone) and compares it with abidiff (Debian's abigail-tools)
# against the ABI recorded for its SONAME, abi/<SONAME>.abi.
#
#   abi/check.sh                 build this tree into build-abi/ and compare
#   abi/check.sh --record        build, then write abi/<SONAME>.abi (at a release only)
#   abi/check.sh --source DIR    build the tree in DIR instead (say, a release's git archive)
#   abi/check.sh --build DIR     the build directory (default: build-abi/ of the source)
#
# Only the exported interfaces count (--exported-interfaces-only): the dynamic symbol table
# holds exactly the C exports of exports/exports.txt, and the types reachable from them are
# the records and callback types of include/quorv/records.def and the C types they use; the
# library's own C++ types are reachable from no export and stay out of the record.
#
# A removed export, a changed signature or a changed record fails (exit 1). An added export is
# a compatible change: it passes, and is listed. A library whose SONAME has no record passes
# with a note: the SONAME moved, so programs built against the old one never load it, and the
# new SONAME's ABI is recorded at its release (RELEASING.md).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=
record=0
while [ $# -gt 0 ]; do
  case "$1" in
    --record) record=1 ;;
    --source) source_dir=$(cd "$2" && pwd); shift ;;
    --build) build_dir=$2; shift ;;
    *) echo "usage: $0 [--record] [--source DIR] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
build_dir=${build_dir:-$source_dir/build-abi}

for tool in abidw abidiff objdump; do
  command -v "$tool" >/dev/null || { echo "ABI check: $tool is missing (abigail-tools, binutils)" >&2; exit 2; }
done

# -g on top of Release's -O3: the DWARF that abidw reads. GCC, as the record was made with.
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g \
  -DCMAKE_CXX_FLAGS=-g -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DQUORV_WERROR=ON \
  -DQUORV_BUILD_TESTS=OFF -DQUORV_BUILD_BENCH=OFF -DQUORV_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build_dir" --target quorv -j "$(nproc)" >/dev/null

library=$(readlink -f "$build_dir/src/libquorv.so")
soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
[ -n "$soname" ] || { echo "ABI check: $library has no SONAME" >&2; exit 1; }
recorded=$here/$soname.abi

# Locations are kept as file names only, so that the record does not depend on where it was built.
if [ "$record" = 1 ]; then
  abidw --exported-interfaces-only --no-corpus-path --no-comp-dir-path --short-locs \
    --out-file "$recorded" "$library"
  echo "ABI check: recorded the ABI of $soname in ${recorded#"$source_dir"/}"
  exit 0
fi

if [ ! -f "$recorded" ]; then
  echo "ABI check: the library's SONAME is $soname, and no ABI is recorded for it (recorded:" \
    "$(cd "$here" && ls -- *.abi 2>/dev/null | sed 's/\.abi$//' | paste -sd ' ')). The SONAME has" \
    "moved, so this passes; record the new ABI at its release (abi/check.sh --record)."
  exit 0
fi

# abidiff's exit status is a bit set: 1 error, 2 usage, 4 a change of the ABI, 8 an
# incompatible one. Added exports alone are left out of the verdict (--no-added-syms) and
# listed on their own afterwards.
status=0
report=$(abidiff --exported-interfaces-only --fail-no-debug-info --no-added-syms \
  "$recorded" "$library" 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  printf '%s\n' "$report"
  if [ $((status & 3)) -ne 0 ]; then
    echo "ABI check: abidiff failed (exit status $status)" >&2
  else
    echo "ABI check: $soname differs from its record ${recorded#"$source_dir"/} (above)." \
      "Programs built against the released library would break: undo the change, or move the" \
      "SONAME (the project's major version) and record the new ABI (RELEASING.md)." >&2
  fi
  exit 1
fi
added=$(abidiff --exported-interfaces-only --added-fns --added-vars "$recorded" "$library" || true)
if [ -n "$added" ]; then
  printf '%s\n' "$added"
  echo "ABI check: $soname is compatible with its record; the exports above are new (recorded" \
    "at the next release)."
else
  echo "ABI check: $soname matches its record ${recorded#"$source_dir"/}."
fi
