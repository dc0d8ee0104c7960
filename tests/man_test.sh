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
# Each example of --help's Examples a line of its own in the page (help2man joins lines it takes
# for one paragraph): the command, before its description, alone on its line.
examples=$(sed -n '/^Examples:$/,/^$/p' <<<"$help" | sed -n 's/^  \(quorvctl\|quorv-sim\) \(.*\)$/\1 \2/p' |
           sed -E 's/  +.*$//')
while IFS= read -r example; do
  [ -n "$example" ] || continue
  if ! grep -qxF -- "$example" <<<"$(sed -E 's/^ +//; s/ +$//' <<<"$rendered")"; then
    echo "FAIL: the example '$example' is not a line of its own in the page:"
    grep -F -- "${example:0:30}" <<<"$rendered" | head -3
    exit 1
  fi
done <<<"$examples"
# A program with commands ('PROGRAM help COMMAND'): the page names every option of each.
commands=$(sed -n '/^Commands:$/,/^$/p' <<<"$help" | sed -n 's/^  \([a-z][a-z-]*\).*$/\1/p')
for command in $commands; do
  own=$("$program" help "$command" 2>/dev/null | sed -n '/^Options:$/,/^$/p' | options) || continue
  for option in $own; do
    grep -qF -- "$option" <<<"$rendered" || {
      echo "FAIL: the page does not name $option of '$name $command'"; exit 1; }
  done
done
echo "ok: $page renders and names the $(wc -l <<<"$from_help") options of $name --help, each example on a line" \
     "of its own and the options of each command"
