#!/usr/bin/env bash
# The man page of a program renders with man -l, and names exactly the options its --help
# names (both made from the same text; a page that lost or invented an option fails here).
#
#   man_test.sh PAGE PROGRAM
set -u
page=$1 program=$2
if ! command -v man >/dev/null; then
  echo "SKIP: no man (Debian: man-db)"; exit 77
fi
[ -f "$page" ] || { echo "FAIL: no page $page"; exit 1; }
# Wide enough that no option is hyphenated across a line end.
rendered=$(LC_ALL=C MANWIDTH=400 MANPAGER=cat PAGER=cat man -l "$page" 2>&1) || {
  echo "FAIL: man -l $page:"; echo "$rendered"; exit 1; }
name=$(basename "$program")
grep -q "^NAME" <<<"$rendered" || { echo "FAIL: the page has no NAME section"; exit 1; }
grep -q "$name" <<<"$rendered" || { echo "FAIL: the page does not name $name"; exit 1; }
help=$("$program" --help) || { echo "FAIL: $program --help failed"; exit 1; }
options() { grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }
from_help=$(options <<<"$help")
from_page=$(options <<<"$rendered")
[ -n "$from_help" ] || { echo "FAIL: $name --help names no option"; exit 1; }
if [ "$from_help" != "$from_page" ]; then
  echo "FAIL: the options of the page and of --help differ:"
  diff <(echo "$from_help") <(echo "$from_page")
  exit 1
fi
echo "ok: $page renders and names the $(wc -l <<<"$from_help") options of $name --help"
