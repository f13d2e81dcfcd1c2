#!/usr/bin/env bash
# The real program in a virtual display with a temporary home: its window, a screenshot, a second
# launch, a recording dropped from another program, and closing while the analysis runs.
#   desktop_smoke.sh <program> <shell-test-helper> <model folder> <screenshot path>
prog=$1 helper=$2 models=$3 shot=$4
source "$(dirname "$0")/window_session.sh"

export TESMAR_MODEL_DIR="$models"
# Set up before: the first-run wizard stays closed and the drop zone shows.
mkdir -p "$APPDATA/com.quellwise.tesmar"
printf 1 > "$APPDATA/com.quellwise.tesmar/onboarded"
# The distribution's tools behind wrappers that log each call; the decoder runs at the recording's
# own pace, so an analysis is still under way when the window is closed.
export TESMAR_FFMPEG_DIR="$work/tools"
mkdir -p "$TESMAR_FFMPEG_DIR"
printf '#!/bin/sh\nprintf "ffprobe %%s\\n" "$*" >> "%s/tools.log"\nexec /usr/bin/ffprobe "$@"\n' "$work" > "$work/tools/ffprobe"
printf '#!/bin/sh\nprintf "ffmpeg %%s\\n" "$*" >> "%s/tools.log"\nexec /usr/bin/ffmpeg -re "$@"\n' "$work" > "$work/tools/ffmpeg"
chmod +x "$work/tools/ffprobe" "$work/tools/ffmpeg"
recording="$work/a b's recording.wav"
/usr/bin/ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=300:duration=120" -ar 16000 -ac 1 "$recording"

start program "$prog"
pid=$started
wait_until "no window titled Quellwise Tesmar" has_windows 1
window=$(windows)
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 1080 ] && [ "$HEIGHT" = 800 ] || fail "window is ${WIDTH}x${HEIGHT}, expected 1080x800"
mkdir -p "$(dirname "$shot")"
# The view draws through the compositor: take the screen's pixels where the window lies, until
# the page has drawn.
page_drawn() {
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
  detail="$(convert "$shot" -format '%k' info:) colours"
  [ "${detail% *}" -gt 20 ]
}
wait_until "the page did not draw" page_drawn
# The page's background colour fills the margin of its main column.
corner=$(convert "$shot" -format '%[hex:p{5,790}]' info:)
[ "$corner" = 0F1318 ] || fail "the page's background reads #$corner, expected #0F1318"
# The drop zone's icon is a colour emoji, centred under the engine banner. Without a colour emoji
# font it is an empty box in the text's colour: a handful of greys, none of them vivid.
icon_in_colour() {
  page_drawn || return 1
  local crop="$work/icon.png" colours chroma
  convert "$shot" -crop 80x60+500+375 +repage "$crop"
  colours=$(convert "$crop" -format '%k' info:)
  chroma=$(convert "$crop" -colorspace HCL -channel G -separate +channel -format '%[fx:round(100*maxima)]' info:)
  detail="$colours colours, the most vivid at chroma $chroma %"
  [ "$colours" -gt 50 ] && [ "$chroma" -gt 15 ]
}
wait_until "the drop zone's icon is not drawn in colour" icon_in_colour

# The minimum size holds without a window manager.
xdotool windowsize "$window" 400 300
at_minimum() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  detail="${WIDTH}x${HEIGHT}"
  [ "$detail" = 820x600 ]
}
wait_until "the window did not return to its minimum of 820x600" at_minimum

# A second launch with a file hands over to the first through the session bus and ends; one
# window stays.
begin=$(date +%s%N)
status=0
timeout "$hang" "$prog" "$recording" > "$work/second.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "second launch ended with $status (124: still running after $hang s)"
echo "second launch took $(( ($(date +%s%N) - begin) / 1000000 )) ms"
! grep -q "already running" "$work/second.log" || fail "the second launch did not reach the first through the bus"
[ "$(window_count)" = 1 ] || fail "$(window_count) windows after the second launch"
kill -0 "$pid" || fail "the first instance ended"

# Drag the recording from another program onto the page: it must reach the decoder.
"$helper" drag "$recording" 1100 60 500 400 > "$work/drag.log" 2>&1 || fail "the drag failed"
decoder_started() { grep -q "^ffmpeg .*a b's recording.wav" "$work/tools.log" 2>/dev/null; }
wait_until "the dropped recording never reached the decoder" decoder_started

# Close the window while the decoder runs: the program ends with 0 and leaves nothing.
"$helper" close "$window"
begin=$(date +%s%N)
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_until "still running after its window was closed" ended
echo "exit after close took $(( ($(date +%s%N) - begin) / 1000000 )) ms"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "exit status $status"
wait_until "processes left behind" session_gone "$pid"
echo "ok"
