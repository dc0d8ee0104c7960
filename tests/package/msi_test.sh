#!/usr/bin/env bash
# The Windows installers as a user meets them (run by package_test.sh, or alone):
#
#   tables   msiinfo reads each .msi: the summary's platform, the product's version and its
#            upgrade code, every file of the package in the File table with a component whose
#            key path it is (64-bit components in the x64 package), the PATH entry in the
#            Environment table and the actions that write and remove it
#   Wine     x64 in a 64-bit prefix, x86 in a 32-bit one: msiexec /i FILE /qn installs silently;
#            after a restart of wineserver (a fresh prompt, which reads PATH anew) quorvctl and
#            quorv-sim run by name, quorvctl --sim get VE answers; msiexec /x FILE /qn removes
#            every file and folder and the PATH entry
#
#   msi_test.sh DIST VERSION     exit status 0 passed, 1 failed, 77 skipped (no msiinfo or Wine)
#
# Wine's output goes to files, never through $(...): wineserver keeps such a pipe open.
set -uo pipefail

dist=$1
version=$2
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

for tool in msiinfo wine wineserver wineboot; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (see .ci/run)"; exit 77; }
done
wine64=$(command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; }) || wine64=wine

work=$(mktemp -d "${TMPDIR:-/tmp}/quorv-msi.XXXXXX")
wine_started=0
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  if [ "$wine_started" = 1 ]; then
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the tables -------------------------------------------------------------------------------
files="QuorvLib.dll quorvctl.exe quorv-sim.exe QuorvLib.lib libQuorvLib.dll.a QuorvLib.def QuorvLib.h LICENSE.txt NOTICE.txt README.txt"
upgrade_codes=()
for arch in x64 x86; do
  msi=$dist/QuorvLib-$version-windows-$arch.msi
  [ -f "$msi" ] || { fail "$msi is missing"; continue; }
  t=$work/tables-$arch
  mkdir -p "$t"
  for table in Property File Component Environment InstallExecuteSequence Directory; do
    msiinfo export "$msi" "$table" >"$t/$table.crlf" 2>"$t/$table.err" || fail "$arch: msiinfo has no $table table"
    tr -d '\r' <"$t/$table.crlf" >"$t/$table.idt"
  done
  msiinfo suminfo "$msi" >"$t/suminfo.txt" 2>&1 || fail "$arch: msiinfo suminfo"
  want_template=$([ "$arch" = x64 ] && echo "x64;1033" || echo "Intel;1033")
  grep -qx "Template: $want_template" "$t/suminfo.txt" && ok "$arch: platform $want_template" ||
    fail "$arch: the summary's template is not $want_template: $(grep Template "$t/suminfo.txt")"
  prop() { awk -F'\t' -v k="$1" '$1 == k { print $2 }' "$t/Property.idt"; }
  [ "$(prop ProductVersion)" = "$version" ] && ok "$arch: ProductVersion $version" ||
    fail "$arch: ProductVersion is '$(prop ProductVersion)', not $version"
  [ -n "$(prop Manufacturer)" ] || fail "$arch: no Manufacturer"
  upgrade_codes+=("$(prop UpgradeCode)")
  # Every file once, each the key path of its own component.
  for f in $files; do
    row=$(awk -F'\t' -v n="$f" '{ split($3, names, "|") } names[2] == n || $3 == n' "$t/File.idt")
    if [ "$(printf '%s\n' "$row" | grep -c .)" != 1 ]; then
      fail "$arch: $f is not once in the File table"
      continue
    fi
    id=$(printf '%s' "$row" | cut -f1)
    component=$(printf '%s' "$row" | cut -f2)
    crow=$(awk -F'\t' -v c="$component" '$1 == c' "$t/Component.idt")
    [ "$(printf '%s' "$crow" | cut -f6)" = "$id" ] || fail "$arch: $f is not its component's key path"
    attributes=$(printf '%s' "$crow" | cut -f4)
    if [ "$arch" = x64 ] && [ $(( attributes & 256 )) = 0 ]; then fail "$arch: $f's component is not 64-bit"; fi
    if [ "$arch" = x86 ] && [ $(( attributes & 256 )) != 0 ]; then fail "$arch: $f's component is 64-bit"; fi
  done
  [ "$(tail -n +4 "$t/File.idt" | grep -c .)" = "$(echo "$files" | wc -w)" ] && ok "$arch: the $(echo "$files" | wc -w) files, each a key path" ||
    fail "$arch: the File table holds other files: $(cut -f3 "$t/File.idt" | tail -n +4 | tr '\n' ' ')"
  grep -qP '^PathEntry\t=-\*PATH\t\[~\];\[BINDIR\]\tBINDIR_quorvctl_exe$' "$t/Environment.idt" &&
    ok "$arch: PATH entry for [BINDIR]" || fail "$arch: no PATH entry in the Environment table"
  for action in WriteEnvironmentStrings RemoveEnvironmentStrings RemoveExistingProducts; do
    grep -q "^$action	" "$t/InstallExecuteSequence.idt" || fail "$arch: $action is not in InstallExecuteSequence"
  done
done
[ "${#upgrade_codes[@]}" = 2 ] && [ -n "${upgrade_codes[0]}" ] && [ "${upgrade_codes[0]}" != "${upgrade_codes[1]}" ] &&
  ok "one upgrade code per architecture" || fail "the upgrade codes are missing or shared: ${upgrade_codes[*]}"

# ---- installed under Wine ----------------------------------------------------------------------
# Each architecture in a prefix of its own: x64 in a 64-bit one, x86 in a 32-bit one.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_started=1

# Runs a Windows command line in a fresh prompt: wineserver restarted, so that the new process
# takes PATH from the registry as a new Command Prompt does. Output (line ends made Unix) in $work/out.
fresh() {
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  (cd "$WINEPREFIX/drive_c" && timeout 120 "$loader" cmd /c "$@" >"$work/out.crlf" 2>&1)
  local status=$?
  tr -d '\r' <"$work/out.crlf" >"$work/out"
  return $status
}

for arch in x64 x86; do
  msi=$dist/QuorvLib-$version-windows-$arch.msi
  [ -f "$msi" ] || continue
  if [ "$arch" = x64 ]; then
    export WINEARCH=win64 WINEPREFIX=$work/prefix64
    loader=$wine64
  else
    export WINEARCH=win32 WINEPREFIX=$work/prefix32
    loader=wine
  fi
  wineserver -k >/dev/null 2>&1
  timeout 120 wineboot --init >"$work/wineboot.log" 2>&1
  timeout 60 wineserver -w
  [ -d "$WINEPREFIX/drive_c" ] || { cat "$work/wineboot.log"; fail "$arch: wineboot --init"; continue; }
  fresh echo '%PATH%'
  path_before=$(cat "$work/out")
  dir="$WINEPREFIX/drive_c/Program Files/QuorvLib"
  cp "$msi" "$WINEPREFIX/drive_c/quorv.msi"
  timeout 300 "$loader" msiexec /i 'C:\quorv.msi' /qn >"$work/install-$arch.log" 2>&1
  status=$?
  [ "$status" = 0 ] && ok "$arch: msiexec /i /qn" || { cat "$work/install-$arch.log"; fail "$arch: msiexec /i exit $status"; }
  for f in bin/QuorvLib.dll bin/quorvctl.exe bin/quorv-sim.exe lib/QuorvLib.lib include/QuorvLib.h README.txt; do
    [ -f "$dir/$f" ] || fail "$arch: $dir/$f was not installed"
  done
  fresh quorvctl --version
  status=$?
  if [ "$(cat "$work/out")" = "quorvctl $version (library $version)" ]; then
    ok "$arch: quorvctl by name in a fresh prompt"
  else
    fail "$arch: quorvctl --version in a fresh prompt: exit $status: $(cat "$work/out")"
    fresh echo '%PATH%'
    echo "  PATH: $(cat "$work/out")"
  fi
  fresh quorvctl --sim get VE
  [ "$(cat "$work/out")" = "VE=0.000" ] && ok "$arch: quorvctl --sim get VE" || fail "$arch: quorvctl --sim get VE: $(cat "$work/out")"
  fresh quorv-sim --version
  [ "$(cat "$work/out")" = "quorv-sim $version" ] && ok "$arch: quorv-sim by name" || fail "$arch: quorv-sim --version: $(cat "$work/out")"

  timeout 300 "$loader" msiexec /x 'C:\quorv.msi' /qn >"$work/uninstall-$arch.log" 2>&1
  status=$?
  [ "$status" = 0 ] && ok "$arch: msiexec /x /qn" || { cat "$work/uninstall-$arch.log"; fail "$arch: msiexec /x exit $status"; }
  if [ -e "$dir" ]; then
    fail "$arch: the uninstall left $(cd "$dir/.." && find QuorvLib | tr '\n' ' ')"
  else
    ok "$arch: nothing left of $dir"
  fi
  # PATH as before (Wine's msiexec leaves the separator of the removed entry at the end).
  fresh echo '%PATH%'
  if [ "$(sed 's/;*$//' "$work/out")" = "${path_before%%;}" ]; then
    ok "$arch: PATH as before the installation"
  else
    fail "$arch: PATH after the uninstall: $(cat "$work/out"), before: $path_before"
  fi
  rm -f "$WINEPREFIX/drive_c/quorv.msi"
  wineserver -k >/dev/null 2>&1  # this prefix's server, before the next prefix
  wineserver -w >/dev/null 2>&1
done

[ "$failures" = 0 ] || { echo "FAILED: $failures check(s) of the installers"; exit 1; }
echo "PASSED: the installers"
