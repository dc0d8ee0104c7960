# quorvctl.exe modbus under Wine, sourced by tools.sh (run_tools calls run_modbus): the Linux
# quorv-sim serves a line of two drives, quorvctl.exe serves them as a Modbus TCP server in
# Wine, and python3-pymodbus on this side is the PLC. What reached the drives is read from the
# simulator's frame log (its control line 'frames').
#
#   modbus-port-in-use   a port that a program on this side listens on is refused, with why
#   modbus-client        through the allow-list, each unit answers from its own drive's poll (an
#                        alarm on drive 2 only), a parameter written (AC) reaches drive 2 and
#                        reads back, coil 0 (STOP) reaches drive 1
#   modbus-sigint        SIGINT to the Wine process (Ctrl-C for the program): exit 130, and ST
#                        to both drives after it
#
# Needs what tools.sh needs, and its tool_check, first_line, wait_for_count and tools_failed.

# The frames of the simulator's log, one a line (the log asked for anew on fd 9, printed into
# $work/mbsim.out as "frames N" and the N frames).
mb_frames() {
  local asked
  asked=$(($(grep -c '^frames ' "$work/mbsim.out") + 1))
  echo frames >&9
  wait_for_count "$work/mbsim.out" '^frames ' "$asked" || return 1
  for _ in $(seq 100); do
    tr -d '\r' <"$work/mbsim.out" |
      awk -v n="$asked" '/^frames / { block++; want = $2; got = 0; next }
                         block == n { got++; print }
                         END { exit !(block == n && got >= want) }' >"$work/mbsim.frames" && return 0
    sleep 0.1
  done
  return 1
}

mb_fail() {
  echo "  FAILED $1"
  shift
  for file in "$@"; do sed 's/^/    /' "$file"; done
  tools_failed=1
}

run_modbus() {
  local ctl=quorvctl.exe
  echo "== quorvctl.exe modbus against the Linux quorv-sim --listen ($arch)"

  # A port held on this side: refused before anything is served, with the reason.
  python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
print(s.getsockname()[1], flush=True); time.sleep(60)' >"$work/mbholder.out" &
  local holder_pid=$!
  local held
  held=$(first_line "$work/mbholder.out")
  tool_check modbus-port-in-use 1 "modbus: cannot listen on 127\.0\.0\.1:$held.*another program listens there" -- \
    "$loader" $ctl --sim modbus --listen "127.0.0.1:$held"
  kill "$holder_pid" 2>/dev/null
  wait "$holder_pid" 2>/dev/null

  rm -f "$work/to_mbsim"
  mkfifo "$work/to_mbsim"
  exec 9<>"$work/to_mbsim"
  "$sim" --listen 127.0.0.1:0 --drives 2 --stdin-control <&9 >"$work/mbsim.out" 2>"$work/mbsim.err" &
  local mbsim_pid=$!
  local line
  line=$(first_line "$work/mbsim.out")
  # Drive 2 alone in alarm (a CW limit: AL 0004, discrete input 18), before the first poll.
  echo "alarm 2 0004" >&9
  mb_frames  # the control line above has been taken when the log comes

  # No timeout in between: SIGINT goes to the Wine process itself, which hands it to the
  # program as Ctrl-C. The allow-list lets this side's client in (127.0.0.1).
  "$loader" $ctl --device "$line" modbus --listen 127.0.0.1:0 --nodes 1-2 --allow-writes --allow ::1,127.0.0.1 \
    >"$work/mbctl.out.crlf" 2>"$work/mbctl.err" &
  local ctl_pid=$!
  local port=
  for _ in $(seq 300); do
    port=$(tr -d '\r' <"$work/mbctl.out.crlf" | sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p')
    [ -n "$port" ] && break
    kill -0 "$ctl_pid" 2>/dev/null || break
    sleep 0.1
  done

  if [ -z "$port" ]; then
    tr -d '\r' <"$work/mbctl.out.crlf" >"$work/mbctl.out"
    mb_fail "modbus-listening: quorvctl.exe modbus printed no address:" "$work/mbctl.out" "$work/mbctl.err"
  else
    echo "  ok     modbus-listening"
    # The PLC: pymodbus of Debian's interpreter. Each line printed is checked below.
    local py=/usr/bin/python3
    [ -x "$py" ] || py=python3
    timeout 60 "$py" - "$port" >"$work/mbclient.out" 2>&1 <<'EOF'
import sys
from pymodbus.client import ModbusTcpClient
c = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=5)
c.connect()
def show(name, r, values):
    print(name, "exception" if r.isError() else values(r))
for unit in (1, 2):
    show("unit %d AL" % unit, c.read_input_registers(1, 1, slave=unit), lambda r: r.registers[0])
    show("unit %d bit18" % unit, c.read_discrete_inputs(18, 1, slave=unit), lambda r: int(r.bits[0]))
# AC of drive 2 (holding 1000, two registers, thousandths, high word first): 12.5
show("write AC", c.write_registers(1000, [0, 12500], slave=2), lambda r: "done")
show("read AC", c.read_holding_registers(1000, 2, slave=2), lambda r: (r.registers[0] << 16) | r.registers[1])
show("stop 1", c.write_coil(0, True, slave=1), lambda r: "done")
c.close()
EOF
    local want
    want=$(printf '%s\n' "unit 1 AL 0" "unit 1 bit18 0" "unit 2 AL 4" "unit 2 bit18 1" \
      "write AC done" "read AC 12500" "stop 1 done")
    mb_frames
    if [ "$(cat "$work/mbclient.out")" = "$want" ] &&
       grep -q '^2AC12\.5' "$work/mbsim.frames" && grep -q '^1ST' "$work/mbsim.frames"; then
      echo "  ok     modbus-client"
    else
      printf '%s\n' "$want" >"$work/mbclient.want"
      grep -E '^(2AC[0-9]|1ST)' "$work/mbsim.frames" >"$work/mbsim.sent"
      mb_fail "modbus-client: wanted, got, and the AC writes and ST frames that reached the drives:" \
        "$work/mbclient.want" "$work/mbclient.out" "$work/mbsim.sent"
    fi
  fi

  # Ctrl-C: every drive served is stopped before the program ends.
  mb_frames
  local mark
  mark=$(wc -l <"$work/mbsim.frames")
  kill -INT "$ctl_pid" 2>/dev/null
  local ctl_status=0
  if timeout 30 tail --pid="$ctl_pid" -f /dev/null; then
    wait "$ctl_pid" || ctl_status=$?
  else
    ctl_status=timeout
    kill -KILL "$ctl_pid" 2>/dev/null
    wait "$ctl_pid" 2>/dev/null
  fi
  mb_frames
  tail -n "+$((mark + 1))" "$work/mbsim.frames" | grep -E '^[12]ST' | cut -c1-3 | sort >"$work/mbsim.stops"
  if [ "$ctl_status" = 130 ] && [ "$(tr '\n' ' ' <"$work/mbsim.stops")" = "1ST 2ST " ]; then
    echo "  ok     modbus-sigint"
  else
    tr -d '\r' <"$work/mbctl.out.crlf" >"$work/mbctl.out"
    echo "exit $ctl_status (wanted 130); ST frames after the interrupt:" >"$work/mbctl.status"
    mb_fail "modbus-sigint:" "$work/mbctl.status" "$work/mbsim.stops" "$work/mbctl.out" "$work/mbctl.err"
  fi

  echo quit >&9
  timeout 10 tail --pid="$mbsim_pid" -f /dev/null || kill "$mbsim_pid" 2>/dev/null
  wait "$mbsim_pid" 2>/dev/null
  exec 9>&-
  rm -f "$work/to_mbsim"
}
