#!/usr/bin/env bash
# One program at a time on a display without a session bus, where a second start cannot hand over
# to the first: it finds the first one's lock, says so and ends; once the first has been killed,
# the lock file it left blocks nothing.
#   desktop_single_instance.sh <program> <model folder>
prog=$1 models=$2
source "$(dirname "$0")/window_session.sh"

export TESMAR_MODEL_DIR="$models"
# No bus: no address, no user bus in the runtime folder, and no bus started for the display.
unset DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$work/bin"
printf '#!/bin/sh\nexit 1\n' > "$work/bin/dbus-launch"
chmod +x "$work/bin/dbus-launch"
export PATH="$work/bin:$PATH"
lock="$LOCALAPPDATA/com.quellwise.tesmar/instance.lock"

start first "$prog"
first=$started
wait_until "no window titled Quellwise Tesmar" has_windows 1
window=$(windows)

status=0
timeout "$hang" "$prog" > "$work/second-out.log" 2> "$work/second-err.log" || status=$?
[ "$status" = 0 ] || fail "second start ended with $status (124: still running after $hang s)"
[ ! -s "$work/second-out.log" ] || fail "second start wrote to standard output"
[ "$(cat "$work/second-err.log")" = "Quellwise Tesmar is already running." ] ||
  fail "second start did not say, in one line on standard error, that the program is already running"
[ "$(windows)" = "$window" ] || fail "the first window is not the one window on screen"
kill -0 "$first" || fail "the first instance ended"

# Killed, the first instance leaves its lock file behind, and a new start opens its window.
kill -9 "$first"
wait "$first" || true
wait_until "the killed instance's window stayed" has_windows 0
[ -f "$lock" ] || fail "no lock file at $lock"
start third "$prog"
wait_until "no window after the first instance was killed" has_windows 1
kill -0 "$started" || fail "the new start ended"
echo "ok"
