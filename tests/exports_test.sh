#!/usr/bin/env bash
# Compares the functions a shared library exports with a list of export names.
#
#   exports_test.sh <path-to-libquorv.so> <list>
#
# The list holds one name per line (blank lines ignored). The exported names are all defined
# symbols of the dynamic symbol table (nm -D --defined-only; an alias counts like any other
# name), without symbol versions and version nodes (type A). Prints every name missing from the
# library and every exported name that is not in the list; exits 0 when both sets agree, 1 on
# any difference, 2 on a usage error.
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: $0 <shared-library> <export-list>" >&2
    exit 2
fi
library=$1
list=$2
for f in "$library" "$list"; do
    if [[ ! -r $f ]]; then
        echo "$0: cannot read $f" >&2
        exit 2
    fi
done

export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! nm -D --defined-only "$library" >"$work/nm"; then
    echo "$0: nm failed on $library" >&2
    exit 2
fi
awk '$2 != "A" { name = $3; sub(/@.*/, "", name); print name }' "$work/nm" |
    sort -u >"$work/exported"
tr -d '\r' <"$list" | awk 'NF { print $1 }' | sort -u >"$work/expected"

comm -23 "$work/expected" "$work/exported" >"$work/missing"
comm -13 "$work/expected" "$work/exported" >"$work/extra"

status=0
if [[ -s $work/missing ]]; then
    echo "Listed but not exported by $library ($(wc -l <"$work/missing")):"
    sed 's/^/  - /' "$work/missing"
    status=1
fi
if [[ -s $work/extra ]]; then
    echo "Exported by $library but not listed ($(wc -l <"$work/extra")):"
    sed 's/^/  + /' "$work/extra"
    status=1
fi
if [[ $status -eq 0 ]]; then
    echo "$(wc -l <"$work/expected") exports match $list"
fi
exit $status
