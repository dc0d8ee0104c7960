# Ctrl-C under Wine, in the prefix of run.sh (sourced by tools.sh, run by run_tools). SIGINT to
# the Linux process that runs a Wine program reaches the program as the console's CTRL_C_EVENT,
# so each check starts quorvctl.exe in the background (no timeout in between: the signal goes
# to the loader's own pid), waits until the command is under way, sends SIGINT and wants the
# drive stopped before the exit, exit status 130 and the command's own report.
#
#   move      a long move (--sim, --record): "stopped by Ctrl-C", the ST after the FL
#   monitor   readings until Ctrl-C (--sim, --record): the line closed, the recording ended
#   web       a long move started through the page's HTTP API on the Linux quorv-sim --listen:
#             the simulator's frames hold the ST after the FL
#   config    a load from a slow drive interrupted: "load stopped by Ctrl-C", no SA sent
#
# Needs what tools.sh needs, and tools_failed from it.

# Runs COMMAND in the background, its output in $work/int-NAME.txt, sends it SIGINT once READY
# (a function, with its arguments) says it is under way (asked for up to 30 s), and waits up to
# 30 s for its end (else kills it). Sets interrupted_status.
interrupt_run() {  # NAME READY [ARGUMENT...] -- COMMAND...
  local name=$1
  shift
  local ready=()
  while [ "$1" != -- ]; do
    ready+=("$1")
    shift
  done
  shift
  local out="$work/int-$name.txt"
  "$@" >"$out.crlf" 2>&1 &
  local pid=$!
  for _ in $(seq 300); do
    "${ready[@]}" && break
    sleep 0.1
  done
  kill -INT "$pid" 2>/dev/null
  if ! timeout 30 tail --pid="$pid" -f /dev/null; then
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid"
  interrupted_status=$?
  tr -d '\r' <"$out.crlf" >"$out"
}

# 0 when FILE has a line that matches PATTERN.
has_line() {  # FILE PATTERN
  grep -Eq -- "$2" "$1" 2>/dev/null
}

# The number of frames that the simulator of fd 9 has received ('frames' prints it first, then
# the frames); its output file is $work/intsim.out, and intsim_asked counts the reports.
intsim_frames() {
  echo frames >&9
  intsim_asked=$((intsim_asked + 1))
  wait_for_count "$work/intsim.out" '^frames ' "$intsim_asked"
  tr -d '\r' <"$work/intsim.out" | awk '/^frames / { n = $2 } END { print n + 0 }'
}

# 0 once the simulator has received more than COUNT frames.
intsim_beyond() {  # COUNT
  [ "$(intsim_frames)" -gt "$1" ]
}

# 0 when the frames of the simulator's last report hold one that begins with TEXT.
intsim_received() {  # TEXT
  intsim_frames >/dev/null
  tr -d '\r' <"$work/intsim.out" | awk -v text="$1" '/^frames / { found = 0; next }
    index($0, text) == 1 { found = 1 }
    END { exit found ? 0 : 1 }'
}

# NAME OK MESSAGE: reports the check NAME passed when OK is 0, else fails it with MESSAGE and
# the output of the interrupted run.
interrupt_verdict() {
  if [ "$2" = 0 ]; then
    echo "  ok     $1"
  else
    echo "  FAILED $1: $3 (exit $interrupted_status); output:"
    sed 's/^/    /' "$work/int-${1%%-*}.txt" 2>/dev/null
    tools_failed=1
  fi
}

# 0 when the sent frames of the recording FILE hold a frame that begins with STOP after one
# that begins with START.
sent_after() {  # FILE START STOP
  awk -v start="\"bytes\":\"$2" -v stop="\"bytes\":\"$3" '
    /"dir":"sent"/ && index($0, start) { started = 1 }
    /"dir":"sent"/ && started && index($0, stop) { found = 1 }
    END { exit found ? 0 : 1 }' "$1"
}

run_interrupts() {
  local ctl=quorvctl.exe ok
  echo "== quorvctl.exe and Ctrl-C ($arch)"
  # A move that would last for hours, interrupted once its FL has gone out.
  rm -f "$work/run/int-move.jsonl"
  interrupt_run move has_line "$work/run/int-move.jsonl" '"bytes":"FL100000000' -- \
    "$loader" $ctl --sim --record int-move.jsonl move --rel 100000000
  ok=1
  [ "$interrupted_status" = 130 ] && grep -Eq '^move \(rel\): stopped by Ctrl-C at [0-9]+ after' \
    "$work/int-move.txt" && sent_after "$work/run/int-move.jsonl" FL ST && ok=0
  interrupt_verdict move-ctrl-c "$ok" 'not stopped by Ctrl-C with an ST after the FL'

  # monitor until Ctrl-C: the line is closed (the recording ends as complete), status 130.
  rm -f "$work/run/int-monitor.jsonl"
  interrupt_run monitor has_line "$work/run/int-monitor.jsonl" '"call":"ReadImmediatePosition"' -- \
    "$loader" $ctl --sim --record int-monitor.jsonl monitor --interval 50
  ok=1
  [ "$interrupted_status" = 130 ] && grep -q '^position ' "$work/int-monitor.txt" &&
    tail -n 1 "$work/run/int-monitor.jsonl" | grep -q '"end":"complete"' && ok=0
  interrupt_verdict monitor-ctrl-c "$ok" 'monitor did not end with 130 and the line closed'

  # The page's server: a move started through its HTTP API, then Ctrl-C.
  rm -f "$work/to_intsim"
  mkfifo "$work/to_intsim"
  exec 9<>"$work/to_intsim"
  "$sim" --listen 127.0.0.1:0 --stdin-control <&9 >"$work/intsim.out" 2>"$work/intsim.err" &
  local intsim_pid=$!
  local intsim
  intsim=$(first_line "$work/intsim.out")
  intsim_asked=0
  rm -f "$work/int-web.txt.crlf"
  "$loader" $ctl --device "$intsim" web --listen 127.0.0.1:0 >"$work/int-web.txt.crlf" 2>&1 &
  local web_pid=$!
  local url
  url=$(first_line "$work/int-web.txt.crlf")
  ok=1
  # The form as the page posts it, with the page's token and origin.
  if /usr/bin/python3 - "$url" >"$work/int-web-post.txt" 2>&1 <<'PY'
import sys, urllib.parse, urllib.request
url = urllib.parse.urlsplit(sys.argv[1])
token = urllib.parse.parse_qs(url.query)["token"][0]
request = urllib.request.Request(
    f"http://{url.netloc}/api/move", data=b"node=0&mode=rel&amount=100000000&velocity=1",
    headers={"X-Quorv-Token": token, "Origin": f"http://{url.netloc}",
             "Content-Type": "application/x-www-form-urlencoded"})
with urllib.request.urlopen(request, timeout=30) as response:
    print(response.status)
PY
  then
    # Under way once the simulator has the FL.
    for _ in $(seq 100); do
      intsim_received FL100000000 && break
      sleep 0.1
    done
    kill -INT "$web_pid" 2>/dev/null
    timeout 30 tail --pid="$web_pid" -f /dev/null || kill -KILL "$web_pid" 2>/dev/null
    wait "$web_pid"
    interrupted_status=$?
    tr -d '\r' <"$work/int-web.txt.crlf" >"$work/int-web.txt"
    # The frames up to the tool's end: the FL, then the ST.
    if [ "$interrupted_status" = 130 ] && intsim_frames >/dev/null &&
       tr -d '\r' <"$work/intsim.out" | awk '/^frames / { started = 0; found = 0; next }
            /FL100000000/ { started = 1 }
            started && /^ST/ { found = 1 }
            END { exit found ? 0 : 1 }'; then
      ok=0
    fi
  else
    kill -KILL "$web_pid" 2>/dev/null
    wait "$web_pid"
    interrupted_status=$?
    cat "$work/int-web-post.txt" >>"$work/int-web.txt"
  fi
  interrupt_verdict web-ctrl-c "$ok" 'the move started by the page was not stopped (ST) before the exit'

  # A load interrupted while it compares with a slow drive: no SA goes out.
  tool_check int-config-save 0 '^saved to ' -- "$loader" $ctl --device "$intsim" config save int-drive.toml
  echo 'fault *:delay=20' >&9
  local before
  before=$(intsim_frames)
  # Under way once it has read ten values (the recording is written in bunches: no use here).
  interrupt_run config intsim_beyond $((before + 10)) -- \
    "$loader" $ctl --device "$intsim" --record int-load.jsonl config load int-drive.toml --save
  ok=1
  [ "$interrupted_status" = 130 ] && grep -q 'load stopped by Ctrl-C' "$work/int-config.txt" &&
    ! grep -q '"dir":"sent","bytes":"SA' "$work/run/int-load.jsonl" && ! intsim_received SA && ok=0
  interrupt_verdict config-ctrl-c "$ok" 'the load was not stopped by Ctrl-C without SA'

  echo quit >&9
  timeout 30 tail --pid="$intsim_pid" -f /dev/null || kill "$intsim_pid" 2>/dev/null
  wait "$intsim_pid" 2>/dev/null
  exec 9>&-
}
