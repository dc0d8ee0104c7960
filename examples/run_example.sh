#!/usr/bin/env bash
# Runs one example against a simulated line, as a user would against a real one:
#
#   run_example.sh QUORV_SIM DRIVES EXPECT PROGRAM [ARGS...]
#
# starts QUORV_SIM with DRIVES drives, runs PROGRAM ARGS... DEVICE with the simulator's device
# path as last argument, and passes when the program exits 0 and its output has a line that
# matches the extended regular expression EXPECT. The simulator is stopped at the end.
set -u
sim=$1 drives=$2 expect=$3
shift 3
dir=$(mktemp -d)
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -rf "$dir"' EXIT
"$sim" --drives "$drives" --time-scale 20 >"$dir/sim.out" 2>"$dir/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$dir/sim.out" ] && break
  sleep 0.05
done
device=$(head -n 1 "$dir/sim.out")
if [ -z "$device" ]; then
  echo "the simulator printed no device path:"; cat "$dir/sim.err"; exit 1
fi
"$@" "$device" >"$dir/out" 2>&1
rc=$?
cat "$dir/out"
if [ "$rc" -ne 0 ]; then
  echo "FAIL: $* exited $rc"; exit 1
fi
if ! grep -Eq -- "$expect" "$dir/out"; then
  echo "FAIL: no line of the output matches: $expect"; exit 1
fi
echo "ok: $*"
