# quorvctl.exe and quorv-sim.exe under Wine, in the prefix of run.sh (sourced by it after the
# DLL's checks; it sets rc_tools). Each check is one program run with its output in a file,
# never read through $(...): the Wine processes keep a pipe open for as long as wineserver lives.
#
#   quorvctl.exe --sim       scan, get, set, move, status, monitor (plain lines into a file)
#                            and check on the line that the tool serves itself (a TCP port of
#                            the loopback interface); monitor and move on a console (the pty
#                            of script(1)), read as the console shows them
#   quorv-sim.exe --listen   a line of two drives served by the Windows simulator, reached as
#                            socket://, taken away and served again (stop-listening,
#                            start-listening), and ended by its control line 'quit'
#   quorv-sim --listen       the Linux simulator's line, reached by quorvctl.exe in Wine
#   --record and replay      a move recorded by quorvctl.exe (its header holds the Windows
#                            command line) and replayed by quorv-sim.exe --strict
#   ports                    the COM ports of the registry with their friendly names
#   web                      a port in use refused; the page served by quorvctl.exe --sim web
#                            and driven by Chromium on this side (web_page.py)
#   modbus                   quorvctl.exe modbus serving the Linux simulator's drives to
#                            pymodbus on this side (modbus.sh)
#
# Needs: $loader, $work, $sim (the Linux quorv-sim), $build_dir with quorvctl.exe and
# quorv-sim.exe built, and fail/free_port from run.sh.

# shellcheck source=interrupts.sh
. "$(dirname "${BASH_SOURCE[0]}")/interrupts.sh"

tools_failed=0
tool_check() {  # NAME EXPECTED-STATUS PATTERN -- COMMAND...: runs COMMAND, wants its status and PATTERN in its output
  local name=$1 want=$2 pattern=$3
  shift 4
  local out="$work/tools-$name.txt"
  timeout 120 "$@" >"$out.crlf" 2>&1
  local status=$?
  tr -d '\r' <"$out.crlf" >"$out"  # the console's line ends
  if [ "$status" != "$want" ] || ! grep -Eq -- "$pattern" "$out"; then
    echo "  FAILED $name: exit $status (wanted $want), output (wanted /$pattern/):"
    sed 's/^/    /' "$out"
    tools_failed=1
  else
    echo "  ok     $name"
  fi
}

# The first line of a simulator's output (its device path), waited for up to 10 s.
first_line() {
  for _ in $(seq 100); do
    [ "$(wc -l <"$1")" -ge 1 ] && break
    sleep 0.1
  done
  head -n 1 "$1" | tr -d '\r'
}

# Waits up to 10 s until FILE has COUNT lines that match PATTERN.
wait_for_count() {
  for _ in $(seq 100); do
    [ "$(tr -d '\r' <"$1" | grep -c "$2")" -ge "$3" ] && return 0
    sleep 0.1
  done
  return 1
}

# NAME PATTERN COUNT -- COMMAND...: runs COMMAND on a console (the pty of script(1), which Wine's
# console renders to) and wants COUNT lines of what the console shows to match PATTERN, and no
# escape sequence shown as text. What the tty receives is the console's own drawing: its cursor
# steps forward count as blanks, its other sequences are taken away, and an escape left over is
# one that the console printed as a character.
console_check() {
  local name=$1 pattern=$2 count=$3
  shift 4
  local tty="$work/console-$name.tty" shown="$work/console-$name.txt"
  TERM=xterm timeout 120 script -qfec "$(printf '%q ' "$@")" "$tty" </dev/null >/dev/null 2>&1
  local status=$?
  sed -e '1{/^Script started/d}' -e '${/^Script done/d}' \
      -e $'s/\033\\[[0-9]*C/ /g' -e $'s/\033\\[[0-9;?]*[@-~]//g' -e $'s/\033\\][^\007]*\007//g' \
      -e 's/\r//g' "$tty" >"$shown"
  if [ "$status" != 0 ] || grep -q $'\033' "$shown" || [ "$(grep -Ec -- "$pattern" "$shown")" -lt "$count" ]; then
    echo "  FAILED $name: exit $status, the console showed (wanted $count lines /$pattern/, no escape as text):"
    cat -v "$shown" | sed 's/^/    /'
    tools_failed=1
  else
    echo "  ok     $name"
  fi
}

run_tools() {
  local ctl=quorvctl.exe
  cp "$build_dir/tools/quorvctl.exe" "$build_dir/sim/quorv-sim.exe" "$work/run/" ||
    fail "quorvctl.exe or quorv-sim.exe not built in $build_dir"

  echo "== quorvctl.exe --sim ($arch)"
  tool_check sim-scan 0 '^1 node answered' -- "$loader" $ctl --sim scan
  tool_check sim-get 0 '^VE=0\.000$' -- "$loader" $ctl --sim get VE
  tool_check sim-set 0 '^VE=2\.500 written' -- "$loader" $ctl --sim set VE 2.5
  tool_check sim-move 0 'stopped at 4000 after' -- "$loader" $ctl --sim move --rel 4000
  tool_check sim-status 0 '3  IsInPosition' -- "$loader" $ctl --sim status
  # check: every parameter read, JS written and put back, exit 0 for a healthy drive.
  tool_check sim-check 0 'parameters: ([0-9]+) of \1 read' -- "$loader" $ctl --sim check
  # monitor into a file: plain lines, no escape sequence of the console's in-place drawing.
  tool_check sim-monitor 0 'IsMotorEnabled|position' -- "$loader" $ctl --sim monitor --count 3 --interval 50
  if grep -q $'\033' "$work/tools-sim-monitor.txt" || [ "$(grep -c . "$work/tools-sim-monitor.txt")" -lt 3 ]; then
    echo "  FAILED sim-monitor-plain: not three plain lines:"
    sed 's/^/    /' "$work/tools-sim-monitor.txt" | cat -v
    tools_failed=1
  else
    echo "  ok     sim-monitor-plain"
  fi
  # Two drives: the second answers at its own address.
  tool_check sim-two 0 '^2 nodes answered' -- "$loader" $ctl --sim=2 scan
  # Sweeps over --sim=2: a line of readings per node and refresh, plain into a file.
  tool_check sim-monitor-nodes 0 '^node 2  position' -- "$loader" $ctl --sim=2 --node 1-2 monitor --count 2
  if [ "$(grep -c '^node [12]  position' "$work/tools-sim-monitor-nodes.txt")" != 4 ] ||
     grep -q $'\033' "$work/tools-sim-monitor-nodes.txt"; then
    echo "  FAILED sim-monitor-nodes-lines: not two plain lines for each of the two nodes:"
    sed 's/^/    /' "$work/tools-sim-monitor-nodes.txt" | cat -v
    tools_failed=1
  else
    echo "  ok     sim-monitor-nodes-lines"
  fi
  # On a console: monitor's readings and move's progress as the console shows them.
  if command -v script >/dev/null; then
    console_check console-monitor '^position +[0-9]+ steps' 3 -- "$loader" $ctl --sim monitor --count 3 --interval 50
    console_check console-move '^move \(rel\): stopped at 2000 after' 1 -- "$loader" $ctl --sim move --rel 2000
  else
    echo "  skipped console-monitor, console-move: script (util-linux) not installed"
  fi
  # What keeps a simulated line running on Windows, where quorv-sim has no pty.
  tool_check sim-set-note 0 'reached as --device socket://127\.0\.0\.1:PORT\)$' -- "$loader" $ctl --sim set VE 2.5
  tool_check help-set 0 '^a fresh simulated line \(quorv-sim\.exe --listen 127\.0\.0\.1:PORT keeps one$' -- \
    "$loader" $ctl help set

  echo "== quorvctl.exe against quorv-sim.exe --listen ($arch)"
  rm -f "$work/to_winsim"
  mkfifo "$work/to_winsim"
  exec 8<>"$work/to_winsim"
  "$loader" quorv-sim.exe --listen 127.0.0.1:0 --drives 2 --set 2:AC=12.5 --stdin-control \
    <&8 >"$work/winsim.out" 2>"$work/winsim.err" &
  local winsim_pid=$!
  local winsim
  winsim=$(first_line "$work/winsim.out")
  case "$winsim" in
    socket://127.0.0.1:*)
      tool_check winsim-get 0 '^AC=12\.500$' -- "$loader" $ctl --device "$winsim" --node 2 get AC
      # The line takes a client after the last one has left.
      tool_check winsim-move 0 'stopped at -300 after' -- "$loader" $ctl --device "$winsim" --node 1 move --rel -300
      # The line taken away (the port closed) and served again at the same port.
      # A control line is done when the next one, 'frames', has printed its count.
      echo stop-listening >&8
      echo frames >&8
      wait_for_count "$work/winsim.out" '^frames ' 1
      tool_check winsim-unplugged 1 'Open\(socket://127\.0\.0\.1' -- "$loader" $ctl --device "$winsim" --node 2 get AC
      echo start-listening >&8
      echo frames >&8
      wait_for_count "$work/winsim.out" '^frames ' 2
      tool_check winsim-replugged 0 '^AC=12\.500$' -- "$loader" $ctl --device "$winsim" --node 2 get AC
      ;;
    *)
      echo "  FAILED winsim: quorv-sim.exe printed no socket:// path:"
      sed 's/^/    /' "$work/winsim.out" "$work/winsim.err"
      tools_failed=1
      ;;
  esac
  echo quit >&8
  local winsim_status=0
  timeout 30 tail --pid="$winsim_pid" -f /dev/null || winsim_status=timeout
  wait "$winsim_pid" || winsim_status=$?
  if [ "$winsim_status" != 0 ]; then
    echo "  FAILED winsim-quit: quorv-sim.exe did not end with status 0 on 'quit' ($winsim_status)"
    tools_failed=1
  else
    echo "  ok     winsim-quit"
  fi

  echo "== quorvctl.exe against the Linux quorv-sim --listen ($arch)"
  "$sim" --listen 127.0.0.1:0 --set 1:VE=1.25 >"$work/linsim.out" 2>"$work/linsim.err" &
  local linsim_pid=$!
  local linsim
  linsim=$(first_line "$work/linsim.out")
  tool_check linsim-get 0 '^VE=1\.250$' -- "$loader" $ctl --device "$linsim" get VE
  tool_check linsim-set 0 '^DI=8000 written' -- "$loader" $ctl --device "$linsim" set DI 8000
  tool_check linsim-read 0 '^DI=8000$' -- "$loader" $ctl --device "$linsim" get DI

  # Configurations on the same line: saved to a Windows path, compared after a set, loaded back.
  local drive_file='C:\quorv\drive.toml'
  mkdir -p "$WINEPREFIX/drive_c/quorv"
  tool_check config-save 0 '^saved to C:\\quorv\\drive\.toml$' -- "$loader" $ctl --device "$linsim" config save "$drive_file"
  if grep -q '^VE = 1\.250 ' "$WINEPREFIX/drive_c/quorv/drive.toml"; then
    echo "  ok     config-save-file"
  else
    echo "  FAILED config-save-file: C:\\quorv\\drive.toml lacks VE = 1.25:"
    head -n 20 "$WINEPREFIX/drive_c/quorv/drive.toml" 2>&1 | sed 's/^/    /'
    tools_failed=1
  fi
  tool_check config-set 0 '^AC=12\.000 written' -- "$loader" $ctl --device "$linsim" set VE 3.5 AC 12
  tool_check config-diff 1 '^VE +1\.250 +3\.500$' -- "$loader" $ctl --device "$linsim" config diff "$drive_file" node:0
  if [ "$(grep -Ec '^(AC|VE) ' "$work/tools-config-diff.txt")" != 2 ]; then
    echo "  FAILED config-diff-names: not exactly AC and VE differ:"
    sed 's/^/    /' "$work/tools-config-diff.txt"
    tools_failed=1
  else
    echo "  ok     config-diff-names"
  fi
  tool_check config-load 0 '^  VE 3\.500 -> 1\.250$' -- "$loader" $ctl --device "$linsim" config load "$drive_file"
  tool_check config-same 0 '^no differences$' -- "$loader" $ctl --device "$linsim" config diff "$drive_file" node:0
  tool_check save 0 '^saved: the drive keeps its parameters' -- "$loader" $ctl --device "$linsim" save
  tool_check get-all 0 '^VE=1\.250$' -- "$loader" $ctl --device "$linsim" get --all
  kill "$linsim_pid" 2>/dev/null
  wait "$linsim_pid" 2>/dev/null

  echo "== --record and its replay ($arch)"
  tool_check record 0 'stopped at 1500 after' -- "$loader" $ctl --sim --record move.jsonl move --rel 1500
  # The header names the command as Windows started it (the program, then its arguments).
  if head -n 1 "$work/run/move.jsonl" | grep -q '"argv":\[".*quorvctl\.exe","--sim","--record","move\.jsonl","move","--rel","1500"\]' &&
     grep -q '"bytes":"FL1500' "$work/run/move.jsonl"; then
    echo "  ok     record-file"
  else
    echo "  FAILED record-file: the recording lacks the command line or the move:"
    head -n 3 "$work/run/move.jsonl" | sed 's/^/    /'
    tools_failed=1
  fi
  exec 8>&-
  rm -f "$work/to_winsim"
  mkfifo "$work/to_winsim"
  exec 8<>"$work/to_winsim"
  "$loader" quorv-sim.exe --replay move.jsonl --strict --fast --stdin-control \
    <&8 >"$work/replay.out" 2>"$work/replay.err" &
  local replay_pid=$!
  local replayed
  replayed=$(first_line "$work/replay.out")
  tool_check replay 0 'stopped at 1500 after' -- "$loader" $ctl --device "$replayed" move --rel 1500
  echo quit >&8
  timeout 30 tail --pid="$replay_pid" -f /dev/null
  wait "$replay_pid"
  local replay_status=$?
  if [ "$replay_status" = 0 ] && grep -Eq 'replay: ([0-9]+) of \1 recorded frames matched, 0 mismatches' "$work/replay.err"; then
    echo "  ok     replay-matched"
  else
    echo "  FAILED replay-matched: exit $replay_status:"
    sed 's/^/    /' "$work/replay.err"
    tools_failed=1
  fi
  exec 8>&-

  echo "== quorvctl.exe ports ($arch)"
  # The registry keys of run.sh: the FTDI adapter's friendly name, and COM12 above COM9.
  tool_check ports 0 'COM7  USB Serial Port \(COM7\), FTDI' -- "$loader" $ctl ports
  tool_check ports-high 0 '\\\\\.\\COM12' -- "$loader" $ctl ports

  echo "== quorvctl.exe web: a port in use ($arch)"
  # The port is held by a listener on this side; the tool says so instead of sharing it.
  python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
print(s.getsockname()[1], flush=True); time.sleep(60)' >"$work/holder.out" &
  local holder_pid=$!
  local held
  held=$(first_line "$work/holder.out")
  tool_check web-port-in-use 1 "cannot listen on 127\.0\.0\.1:$held.*another program listens there" -- \
    "$loader" $ctl --sim web --listen "127.0.0.1:$held"
  kill "$holder_pid" 2>/dev/null
  wait "$holder_pid" 2>/dev/null

  echo "== quorvctl.exe --sim web, driven by Chromium ($arch)"
  # Debian's interpreter, which has Selenium (another python3 may come first on PATH).
  local py=/usr/bin/python3
  [ -x "$py" ] || py=python3
  timeout 300 "$py" "$here/web_page.py" "$loader" "$work/run" >"$work/web_page.log" 2>&1
  case $? in
    0) cat "$work/web_page.log" ;;
    77) sed 's/^/  /' "$work/web_page.log" ;;
    *) cat "$work/web_page.log"; tools_failed=1 ;;
  esac

  run_interrupts
  # shellcheck source=modbus.sh
  . "$here/modbus.sh"
  run_modbus

  rc_tools=$tools_failed
}
