# Sourced by the real-window tests of the desktop program: a temporary home, nothing leaving the
# machine, each program started in a session of its own that the test ends, and waits that run
# until their condition holds. Only a hang runs out a wait's limit: a loaded machine is slow, not
# wrong; how fast the program is belongs in bench/.
set -euo pipefail
title='^Quellwise Tesmar$'
hang=90

work=$(mktemp -d)
sessions=()
cleanup() {
  local sid
  for sid in "${sessions[@]}"; do kill -9 -- "-$sid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# Fails with the programs' output.
fail() {
  local log
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do [ -f "$log" ] && sed "s|^|  $(basename "$log" .log): |" "$log" >&2; done
  exit 1
}

# wait_until <what> <command...>: repeats the command until it succeeds; fails after $hang s,
# with what the command last left in $detail.
wait_until() {
  local what=$1 end=$((SECONDS + hang))
  shift
  detail=''
  until "$@"; do
    ((SECONDS < end)) || fail "$what: not after $hang s${detail:+ ($detail)}"
    sleep 0.1
  done
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state"
export LOCALAPPDATA="$work/AppData/Local" APPDATA="$work/AppData/Roaming"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$LOCALAPPDATA" "$APPDATA"
# Nothing leaves the machine: the web service is a closed port on 127.0.0.1.
export QUELLWISE_API_BASE=http://127.0.0.1:9 NO_AT_BRIDGE=1

# start <log name> <program> [args...]: starts the program in a session of its own; $started is
# its pid, which is also its session's id.
start() {
  local log=$1
  shift
  setsid "$@" > "$work/$log.log" 2>&1 &
  started=$!
  sessions+=("$started")
}

# Our windows on screen, one id a line.
windows() { xdotool search --onlyvisible --name "$title" 2>/dev/null || true; }
window_count() { windows | wc -l; }
has_windows() { [ "$(window_count)" = "$1" ]; }
# True once a session has no process left, zombies included.
session_gone() {
  detail=$(pgrep -a -s "$1" | tr '\n' ';' || true)
  [ -z "$detail" ]
}
