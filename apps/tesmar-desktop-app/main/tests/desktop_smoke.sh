#!/usr/bin/env bash
# The real program in a virtual display with a temporary home: its window, a screenshot, a second
# launch, a recording dropped from another program, and closing while the analysis runs.
#   desktop_smoke.sh <program> <shell-test-helper> <model folder> <screenshot path>
set -euo pipefail
prog=$1 helper=$2 models=$3 shot=$4
title='^Quellwise Tesmar$'

work=$(mktemp -d)
pid='' source_pid=''
cleanup() {
  [ -n "$source_pid" ] && kill "$source_pid" 2>/dev/null || true
  [ -n "$pid" ] && kill -9 -- "-$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/program.log" ] && sed 's/^/  program: /' "$work/program.log" >&2; exit 1; }

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state"
export LOCALAPPDATA="$work/AppData/Local" APPDATA="$work/AppData/Roaming"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$LOCALAPPDATA" "$APPDATA"
# Nothing leaves the machine: the web service is a closed port on 127.0.0.1.
export QUELLWISE_API_BASE=http://127.0.0.1:9 TESMAR_MODEL_DIR="$models" NO_AT_BRIDGE=1
# The distribution's tools behind wrappers that log each call; the decoder runs at the recording's
# own pace, so an analysis is still under way when the window is closed.
export TESMAR_FFMPEG_DIR="$work/tools"
mkdir -p "$TESMAR_FFMPEG_DIR"
printf '#!/bin/sh\nprintf "ffprobe %%s\\n" "$*" >> "%s/tools.log"\nexec /usr/bin/ffprobe "$@"\n' "$work" > "$work/tools/ffprobe"
printf '#!/bin/sh\nprintf "ffmpeg %%s\\n" "$*" >> "%s/tools.log"\nexec /usr/bin/ffmpeg -re "$@"\n' "$work" > "$work/tools/ffmpeg"
chmod +x "$work/tools/ffprobe" "$work/tools/ffmpeg"
recording="$work/a b's recording.wav"
/usr/bin/ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=300:duration=120" -ar 16000 -ac 1 "$recording"

# First launch in its own session, so that every process it starts can be found afterwards.
setsid "$prog" > "$work/program.log" 2>&1 &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name "$title" | head -n 1) || fail "no window titled Quellwise Tesmar"
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 1080 ] && [ "$HEIGHT" = 800 ] || fail "window is ${WIDTH}x${HEIGHT}, expected 1080x800"
mkdir -p "$(dirname "$shot")"
# The view draws through the compositor: take the screen's pixels where the window lies, until
# the page has drawn.
colours=0
for _ in $(seq 60); do
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
  colours=$(convert "$shot" -format '%k' info:)
  [ "$colours" -gt 20 ] && break
  sleep 0.5
done
[ "$colours" -gt 20 ] || fail "the screenshot holds $colours colours: the page did not draw"
# The page's background colour fills the margin of its main column; the first-run wizard, when it
# has opened by then, dims it with its black backdrop at 60 %.
corner=$(convert "$shot" -format '%[hex:p{5,790}]' info:)
case "$corner" in
  0F1318 | 06080A) ;;
  *) fail "the page's background reads #$corner, expected #0F1318 (or #06080A under the wizard)" ;;
esac

# The minimum size holds without a window manager.
xdotool windowsize "$window" 400 300
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 820 ] && [ "$HEIGHT" = 600 ] || fail "shrunk to ${WIDTH}x${HEIGHT}, the minimum is 820x600"

# A second launch with a file hands over to the first and ends; one window stays.
start=$(date +%s%N)
timeout 5 "$prog" "$recording" || fail "second launch ended with $? (124: still running after 5 s)"
echo "second launch took $(( ($(date +%s%N) - start) / 1000000 )) ms"
[ "$(xdotool search --onlyvisible --name "$title" | wc -l)" = 1 ] || fail "more than one window after the second launch"
kill -0 "$pid" || fail "the first instance ended"

# Drag the recording from another program onto the page: it must reach the decoder.
"$helper" drag-source "$recording" 1100 60 > "$work/source.out" &
source_pid=$!
for _ in $(seq 100); do grep -q ready "$work/source.out" 2>/dev/null && break; sleep 0.1; done
sleep 0.3
xdotool mousemove 1175 135 sleep 0.2 mousedown 1 sleep 0.2 mousemove 1150 140 sleep 0.2 mousemove 900 300 \
  sleep 0.2 mousemove 520 400 sleep 0.2 mousemove 500 400 sleep 0.4 mouseup 1
for _ in $(seq 200); do grep -q "^ffmpeg .*a b's recording.wav" "$work/tools.log" 2>/dev/null && break; sleep 0.1; done
grep -q "^ffmpeg .*a b's recording.wav" "$work/tools.log" 2>/dev/null || fail "the dropped recording never reached the decoder"
kill "$source_pid"; source_pid=''

# Close the window while the decoder runs: the program ends with 0 within 2 s and leaves nothing.
"$helper" close "$window"
start=$(date +%s%N)
while kill -0 "$pid" 2>/dev/null && [ $(( $(date +%s%N) - start )) -lt 2000000000 ]; do sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "still running 2 s after its window was closed"
status=0; wait "$pid" || status=$?
echo "exit after close took $(( ($(date +%s%N) - start) / 1000000 )) ms"
[ "$status" = 0 ] || fail "exit status $status"
sid=$pid; pid=''
for _ in $(seq 20); do [ -z "$(pgrep -s "$sid")" ] && break; sleep 0.05; done
left=$(pgrep -a -s "$sid" || true)
[ -z "$left" ] || fail "processes left behind: $left"
echo "ok"
