#!/usr/bin/env bash
# QuorvLib.dll under Wine: builds the DLL and a Windows host program for one architecture,
# checks the DLL's export table against the repository's list, and runs the host against
# quorv-sim through a COM port that a throw-away Wine prefix maps to the simulator's pty.
#
#   run.sh [--exports | --bench] [--build-dir DIR] [--sim PATH | --sim-build-dir DIR] i686|x86_64
#
#   (default)   export table, then host.exe (the exports), serial_check.exe (the Win32
#               tty device) and lock_check.exe (Close from a callback against the locks) under
#               Wine, and net_check.exe (ports on serial servers) against ser2net on this side
#               when ser2net is installed; then quorvctl.exe and quorv-sim.exe (tools.sh)
#   --exports   export table only (needs MinGW-w64, not Wine)
#   --bench     the host's timing of silent transactions, and the CPU time that the wait
#               costs the host process and wineserver
#   --build-dir the cross build tree (default: ~/.cache/quorv/wine/mingw-ARCH, or under
#               $XDG_CACHE_HOME)
#   --sim       quorv-sim to run (default: $QUORV_SIM, else built from sim/)
#   --sim-build-dir where quorv-sim is built when none is given (default:
#               ~/.cache/quorv/wine/native-sim)
#
# Exit status: 0 passed, 1 failed, 77 skipped (MinGW-w64 or Wine not installed).
set -uo pipefail

usage() {
  echo "usage: $0 [--exports|--bench] [--build-dir DIR] [--sim PATH|--sim-build-dir DIR] i686|x86_64" >&2
  exit 2
}

mode="test"
build_dir=
sim=${QUORV_SIM:-}
sim_build_dir=
arch=
while [ $# -gt 0 ]; do
  case "$1" in
    --exports) mode=exports ;;
    --bench) mode=bench ;;
    --build-dir) build_dir=$2; shift ;;
    --sim) sim=$2; shift ;;
    --sim-build-dir) sim_build_dir=$2; shift ;;
    i686|x86_64) arch=$1 ;;
    *) usage ;;
  esac
  shift
done
[ -n "$arch" ] || usage

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# Without --build-dir the trees go to the user's cache, never into the source tree.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorv/wine
build_dir=${build_dir:-$cache/mingw-$arch}
# The repository's list of the 32-bit DLL's export names; another list may be given for a tree
# whose exports are not all written yet (the DLL is built from the same list it is checked with).
list=${QUORV_EXPORT_LIST:-$root/exports/exports-windows-x86.txt}
triple=$arch-w64-mingw32
port=5

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

for tool in "$triple-gcc-posix" "$triple-g++-posix" "$triple-objdump" "$triple-dlltool"; do
  command -v "$tool" >/dev/null || skip "$tool not installed (MinGW-w64 with the -posix compilers)"
done

# --- QuorvLib.dll ---------------------------------------------------------------------------
echo "== building QuorvLib.dll ($arch) in $build_dir"
mkdir -p "$build_dir"
# The lock of the tree that runs this (QUORV_LOCK from its CMake), in the DLL and lock_check.exe.
lock=${QUORV_LOCK:-default}
lock_define=()
[ "$lock" = fifo ] && lock_define=(-DQUORV_FIFO_LOCK=1)
cmake -S "$root" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQUORV_BUILD_TESTS=OFF -DQUORV_BUILD_TOOLS=ON \
  -DQUORV_BUILD_BENCH=OFF -DQUORV_LOCK="$lock" -DQUORV_EXPORT_LIST="$list" >"$build_dir/configure.log" 2>&1 \
  || { cat "$build_dir/configure.log"; fail "configuring the $arch build"; }
cmake --build "$build_dir" --target quorv quorv_static -j "$(nproc)" \
  || fail "building QuorvLib.dll ($arch)"
if [ "$mode" = test ]; then
  cmake --build "$build_dir" --target quorvctl quorv-sim -j "$(nproc)" \
    || fail "building quorvctl.exe and quorv-sim.exe ($arch)"
fi
dll=$build_dir/src/QuorvLib.dll
[ -f "$dll" ] || fail "$dll was not built"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorv-wine.XXXXXX")
sim_pid=
net_sim_pid=
ser2net_pid=
wine_started=
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  if [ -n "$wine_started" ]; then
    # wineserver first: it holds the pty as its controlling terminal and would take the hang-up
    # of the simulator's side for a signal.
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
  fi
  for pid in "$ser2net_pid" "$net_sim_pid" "$sim_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# --- export table ---------------------------------------------------------------------------
# 32-bit: exactly the list. 64-bit: the plain names (the decorated-only functions under their
# plain names). Both: the two names of one function share one address.
if [ "$arch" = i686 ]; then
  grep -v '^[[:space:]]*$' "$list" | LC_ALL=C sort >"$work/expected.txt"
else
  sed -e 's/^_//' -e 's/@[0-9]*$//' "$list" | grep -v '^[[:space:]]*$' | LC_ALL=C sort -u \
    >"$work/expected.txt"
fi
"$triple-objdump" -p "$dll" >"$work/objdump.txt" || fail "objdump -p $dll"
# "[Ordinal/Name Pointer] Table" lines are "[ index] name"; the Export Address Table lines
# "[ index] +base[ n] rva Export RVA".
awk '/^Export Address Table --/ { eat = 1; next }
     /^\[Ordinal\/Name Pointer\] Table/ { eat = 0; names = 1; next }
     eat && /Export RVA/ { gsub(/[][]/, " "); rva[$1] = $4; next }
     names && NF == 0 { names = 0 }
     names { gsub(/[][]/, " "); print $2, rva[$1] }' "$work/objdump.txt" \
  | LC_ALL=C sort >"$work/exported-rva.txt"
cut -d' ' -f1 "$work/exported-rva.txt" >"$work/exported.txt"
missing=$(LC_ALL=C comm -23 "$work/expected.txt" "$work/exported.txt")
extra=$(LC_ALL=C comm -13 "$work/expected.txt" "$work/exported.txt")
exports_ok=1
echo "== export table of $arch QuorvLib.dll: $(wc -l <"$work/exported.txt") names," \
     "$(wc -l <"$work/expected.txt") expected"
if [ -n "$missing" ]; then
  exports_ok=0
  echo "missing ($(echo "$missing" | wc -l)):"; sed 's/^/  /' <<<"$missing"
fi
if [ -n "$extra" ]; then
  exports_ok=0
  echo "not in the list ($(echo "$extra" | wc -l)):"; sed 's/^/  /' <<<"$extra"
fi
rva_of() { awk -v n="$1" '$1 == n { print $2 }' "$work/exported-rva.txt"; }
pairs=(WriteMotionOutputOmniIO WriteMotionOutputZSeries)
[ "$arch" = i686 ] && pairs+=(_WriteMotionOutputOmniIO@16 _WriteMotionOutputZSeries@16
                              WriteMotionOutputZSeries _WriteMotionOutputZSeries@16
                              RelMove _RelMove@24)
set -- "${pairs[@]}"
while [ $# -ge 2 ]; do
  a=$(rva_of "$1"); b=$(rva_of "$2")
  if [ -z "$a" ] || [ "$a" != "$b" ]; then
    exports_ok=0; echo "$1 (${a:-none}) and $2 (${b:-none}) are not one function"
  fi
  shift 2
done
# Nothing but the system's own DLLs beside QuorvLib.dll.
imports=$(awk '/DLL Name:/ { print $3 }' "$work/objdump.txt" | sort -u | tr '\n' ' ')
for name in $imports; do
  case "$(echo "$name" | tr '[:upper:]' '[:lower:]')" in
    kernel32.dll|msvcrt.dll|ole32.dll|user32.dll|ws2_32.dll|advapi32.dll|setupapi.dll|api-ms-win-*) ;;
    *) exports_ok=0; echo "QuorvLib.dll needs $name" ;;
  esac
done
if [ "$exports_ok" = 1 ]; then
  echo "export table: exactly the expected names; imports: $imports"
else
  echo "export table: MISMATCH"
fi
if [ "$mode" = exports ]; then
  [ "$exports_ok" = 1 ] && exit 0 || exit 1
fi

# --- Wine -----------------------------------------------------------------------------------
if [ "$arch" = i686 ]; then
  loader=$(command -v wine) || skip "wine not installed"
  export WINEARCH=win32
else
  loader=$(command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; }) \
    || loader=$(command -v wine) || skip "wine64 not installed"
  export WINEARCH=win64
fi
command -v wineserver >/dev/null || skip "wineserver not installed"
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# --- host.exe -------------------------------------------------------------------------------
mkdir -p "$work/run"
"$triple-gcc-posix" -std=c11 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror \
  -I"$root/include" -o "$work/run/host.exe" "$here/host.c" -static -lole32 \
  || fail "building host.exe ($arch)"
"$triple-g++-posix" -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wconversion \
  -Wno-sign-conversion -Werror -I"$root/include" -I"$root/src" -o "$work/run/serial_check.exe" \
  "$here/serial_check.cpp" "$build_dir/src/libquorv_static.a" -static -lole32 -luser32 -lws2_32 \
  -lsetupapi -ladvapi32 \
  || fail "building serial_check.exe ($arch)"
"$triple-g++-posix" -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wconversion \
  -Wno-sign-conversion -Werror "${lock_define[@]}" -I"$root/include" -I"$root/src" \
  -o "$work/run/lock_check.exe" \
  "$here/lock_check.cpp" "$build_dir/src/libquorv_static.a" -static -lole32 -luser32 -lws2_32 \
  -lsetupapi -ladvapi32 \
  || fail "building lock_check.exe ($arch)"
cp "$dll" "$work/run/"
cp "$work/expected.txt" "$work/run/exports.txt"

# --- quorv-sim ------------------------------------------------------------------------------
if [ -z "$sim" ]; then
  [ -f "$root/sim/CMakeLists.txt" ] || fail "no quorv-sim: sim/ is not in the tree"
  sim_build_dir=${sim_build_dir:-$cache/native-sim}
  # RelWithDebInfo (-O2), as the main tree builds it: GCC 12 at -O3 (Release) stops the
  # simulator's build with a false -Wrestrict report from std::string.
  cmake -S "$root/sim" -B "$sim_build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORV_BUILD_TESTS=OFF >/dev/null || fail "configuring quorv-sim"
  cmake --build "$sim_build_dir" --target quorv-sim -j "$(nproc)" >/dev/null \
    || fail "building quorv-sim"
  sim=$sim_build_dir/quorv-sim
fi
[ -x "$sim" ] || fail "quorv-sim not found at $sim"

echo "== Wine prefix ($WINEARCH)"
started=$(date +%s)
wine_started=1
timeout 120 wineboot --init >"$work/wineboot.log" 2>&1
boot=$?
timeout 60 wineserver -w
if [ "$boot" != 0 ] || [ ! -d "$WINEPREFIX/dosdevices" ]; then
  cat "$work/wineboot.log"
  [ "$arch" = i686 ] && skip "wine cannot make a 32-bit prefix (wine32 missing?)"
  fail "wineboot --init"
fi
echo "prefix ready in $(( $(date +%s) - started )) s"

# Starts quorv-sim with the arguments after NAME, its output in $work/NAME.out and NAME.err;
# sets started_pid and started_pty (the first line it prints), or fails.
start_sim() {
  name=$1
  shift
  "$sim" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  started_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/$name.out" ] && break
    sleep 0.1
  done
  started_pty=$(head -n 1 "$work/$name.out")
  if [ -z "$started_pty" ] || [ ! -e "$started_pty" ]; then
    cat "$work/$name.err"
    fail "quorv-sim ($name) did not start"
  fi
}

start_sim sim --drives 2 --set 1:BO=3 --set 1:AF=12345 --fault 1/AF:split=3,5 \
  --fault 2/AC:busy --fault 2/DE:reject=4 --fault 2/VE:badsum --fault 2/XX:silent
sim_pid=$started_pid
pty=$started_pty
ln -sfn "$pty" "$WINEPREFIX/dosdevices/com$port"
echo "quorv-sim on $pty as COM$port"

cd "$work/run" || fail "cd $work/run"
if [ "$mode" = bench ]; then
  # wineserver runs the waiting reads of the port; its CPU time counts as well. Started ahead
  # (and kept) so that it can be found and measured around the host's run.
  wineserver -p
  sleep 0.5
  read -r prefix_dev prefix_ino < <(stat -c '%d %i' "$WINEPREFIX")
  server_dir=$(printf 'server-%x-%x' "$prefix_dev" "$prefix_ino")
  server_pid=
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/cwd" 2>/dev/null)" in
      */"$server_dir") server_pid=${p#/proc/}; break ;;
    esac
  done
  ticks() {
    if [ -n "$server_pid" ]; then awk '{ print $14 + $15 }' "/proc/$server_pid/stat"; else echo 0; fi
  }
  hz=$(getconf CLK_TCK)
  # The first process of a new prefix costs more; it runs before the measured ones. A run
  # without transactions gives what starting a host process costs wineserver.
  count=${QUORV_BENCH_COUNT:-100}
  timeout 300 "$loader" host.exe --bench "$port" 0 >/dev/null
  t0=$(ticks)
  timeout 300 "$loader" host.exe --bench "$port" 0 >/dev/null
  base=$(( $(ticks) - t0 ))
  rc=0
  for which in silent answering; do
    t0=$(ticks)
    timeout 300 "$loader" host.exe --bench "$port" "$count" "$which" || rc=1
    t1=$(ticks)
    if [ -n "$server_pid" ]; then
      run_ms=$(( (t1 - t0) * 1000 / hz ))
      echo "  wineserver CPU $run_ms ms for the run, at most" \
           "$(awk -v a="$run_ms" -v n="$count" 'BEGIN { printf "%.3f", a / n }') ms per" \
           "transaction (the run includes starting the process, which alone took" \
           "$(( base * 1000 / hz )) ms; resolution $(( 1000 / hz )) ms)"
    else
      echo "  wineserver not found; its CPU time is not measured"
    fi
  done
  [ "$rc" = 0 ] || fail "bench"
  exit 0
fi

# The serial ports that host.exe finds in the registry (ListSerialPorts). HARDWARE is volatile:
# a persistent wineserver keeps it from these keys to host.exe.
wineserver -p
enum='HKLM\SYSTEM\CurrentControlSet\Enum'
ports_class='{4D36E978-E325-11CE-BFC1-08002BE10318}'
# A reg add now and then fails on a prefix that is still settling (seen once in a CI run, right
# after the prefix was made, while the other architecture's prefix was being made beside it):
# tried up to three times, and the last try's output shown when it still fails.
# The output goes to a file, never a pipe: the wine processes that reg starts keep their output
# open for as long as they live.
add_key() {
  local log="$work/reg-add.log"
  for _ in 1 2 3; do
    timeout 60 "$loader" reg add "$@" /f >"$log" 2>&1 && return 0
    sleep 1
  done
  cat "$log" >&2
  fail "reg add $*"
}
add_key 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\VCP0' /t REG_SZ /d COM7
add_key 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\USBSER000' /t REG_SZ /d COM9
add_key 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\Serial9' /t REG_SZ /d COM12
ftdi="$enum\\FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000"
add_key "$ftdi" /v ClassGUID /t REG_SZ /d "$ports_class"
add_key "$ftdi" /v Class /t REG_SZ /d Ports
add_key "$ftdi" /v DeviceDesc /t REG_SZ /d 'USB Serial Port'
add_key "$ftdi" /v FriendlyName /t REG_SZ /d 'USB Serial Port (COM7)'
add_key "$ftdi" /v Mfg /t REG_SZ /d FTDI
add_key "$ftdi" /v HardwareID /t REG_MULTI_SZ /d 'FTDIBUS\COMPORT&VID_0403&PID_6001'
add_key "$ftdi" /v Service /t REG_SZ /d FTSER2K
add_key "$ftdi\\Device Parameters" /v PortName /t REG_SZ /d COM7
add_key "$ftdi\\Device Parameters" /v LatencyTimer /t REG_DWORD /d 2
cdc="$enum\\USB\\VID_2E8A&PID_000A\\E6605838"
add_key "$cdc" /v ClassGUID /t REG_SZ /d "$ports_class"
add_key "$cdc" /v DeviceDesc /t REG_SZ /d '@oem7.inf,%usbser.devicedesc%;USB Serial Device'
add_key "$cdc" /v Mfg /t REG_SZ /d '@oem7.inf,%msft%;Microsoft'
add_key "$cdc" /v Service /t REG_SZ /d usbser
add_key "$cdc\\Device Parameters" /v PortName /t REG_SZ /d COM9

echo "== host.exe ($arch)"
timeout 300 "$loader" host.exe exports.txt "$port"
rc=$?
echo "== serial_check.exe ($arch)"
timeout 300 "$loader" serial_check.exe "$port"
rc_serial=$?
echo "== lock_check.exe ($arch)"
timeout 300 "$loader" lock_check.exe
rc_lock=$?

# --- net_check.exe against ser2net ----------------------------------------------------------
# ser2net on 127.0.0.1 in front of a second simulator, with a raw TCP and an RFC 2217 port;
# net_check.exe asks for the server to be stopped and started and for the pty's speed through
# its standard streams.
rc_net=0
ser2net_bin=$(command -v ser2net || { [ -x /usr/sbin/ser2net ] && echo /usr/sbin/ser2net; })
listening() {  # something listens on 127.0.0.1:$1
  grep -qi " 0100007F:$(printf '%04X' "$1") 00000000:0000 0A " /proc/net/tcp
}
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
start_ser2net() {
  "$ser2net_bin" -n -d -u -P "$work/ser2net.pid" -c "$work/ser2net.yaml" >>"$work/ser2net.log" 2>&1 &
  ser2net_pid=$!
  for _ in $(seq 400); do
    listening "$raw_port" && listening "$telnet_port" && return 0
    sleep 0.025
  done
  cat "$work/ser2net.log"
  return 1
}
stop_ser2net() {
  kill "$ser2net_pid" 2>/dev/null
  wait "$ser2net_pid" 2>/dev/null
  ser2net_pid=
}
if [ -z "$ser2net_bin" ] || ! command -v python3 >/dev/null; then
  echo "== net_check.exe skipped: ser2net or python3 not installed"
else
  echo "== net_check.exe ($arch) against ser2net"
  "$triple-gcc-posix" -std=c11 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror \
    -I"$root/include" -o "$work/run/net_check.exe" "$here/net_check.c" \
    -L"$build_dir/src" -lQuorvLib -static-libgcc -lole32 || fail "building net_check.exe ($arch)"
  start_sim net_sim --fault 1/CE:delay=3000
  net_sim_pid=$started_pid
  net_pty=$started_pty
  raw_port=$(free_port); telnet_port=$(free_port); closed_port=$(free_port)
  cat >"$work/ser2net.yaml" <<EOF
connection: &raw
  accepter: tcp,127.0.0.1,$raw_port
  connector: serialdev,$net_pty,9600n81,local
  options:
    chardelay: false
connection: &telnet
  accepter: telnet(rfc2217),tcp,127.0.0.1,$telnet_port
  connector: serialdev,$net_pty,9600n81,local
  options:
    chardelay: false
EOF
  start_ser2net || fail "ser2net did not start"
  rm -f "$work/to_net"
  mkfifo "$work/to_net"
  exec 7<>"$work/to_net"
  rc_net=1
  while IFS= read -r line; do
    line=${line%$'\r'}
    case "$line" in
      STOP-SERVER) stop_ser2net ;;
      STOP-SERVER-WAIT) stop_ser2net; echo stopped >&7 ;;
      START-SERVER) start_ser2net; echo started >&7 ;;
      "SPEED?") stty -F "$net_pty" speed >&7 ;;
      "EXIT "*) rc_net=${line#EXIT } ;;
      *) echo "$line" ;;
    esac
  done < <(timeout 300 "$loader" net_check.exe "socket://127.0.0.1:$raw_port" \
             "rfc2217://127.0.0.1:$telnet_port" "socket://127.0.0.1:$closed_port" <&7
           echo "EXIT $?")
  exec 7>&-
fi

# --- quorvctl.exe and quorv-sim.exe ----------------------------------------------------------
rc_tools=0
# shellcheck source=tools.sh
. "$here/tools.sh"
run_tools

if [ "$rc" != 0 ] || [ "$rc_serial" != 0 ] || [ "$rc_lock" != 0 ] || [ "$rc_net" != 0 ] ||
   [ "$rc_tools" != 0 ] || [ "$exports_ok" != 1 ]; then
  echo "FAILED ($arch): host.exe exit $rc, serial_check.exe exit $rc_serial," \
       "lock_check.exe exit $rc_lock, net_check.exe exit $rc_net, tools $rc_tools," \
       "export table $([ "$exports_ok" = 1 ] && echo ok || echo wrong)"
  exit 1
fi

echo "PASSED ($arch)"
exit 0
