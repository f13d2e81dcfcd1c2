#!/usr/bin/env bash
# Writes MINUTES minutes of speech-like audio as a 44.1 kHz stereo MP3 (the form a typical
# recording arrives in): a minute of espeak-ng speech in several voices, rates and pitches with
# pauses between sentences, over faint room noise, repeated to length.
#
# usage: bench/make_recording.sh MINUTES OUT.mp3
set -euo pipefail
minutes=${1:?usage: make_recording.sh MINUTES OUT.mp3}
out=${2:?usage: make_recording.sh MINUTES OUT.mp3}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sentences=(
  "Good morning, this is a short message about the meeting on Thursday afternoon."
  "We moved it to the small room on the third floor, next to the kitchen."
  "Please bring the quarterly figures and the notes from last week's call."
  "If you cannot make it, send me a message before noon and we will find another time."
  "The weather is supposed to turn cold again, so take a coat with you."
  "By the way, the parcel you were waiting for arrived yesterday evening."
  "I left it with the neighbours at number twelve, they are home most days."
  "Thanks again for your help with the presentation, it went really well."
)
voices=(en-us en-gb en-us+f2 en-gb+m3 en-us+m1 en-gb+f3 en-us+f4 en-gb+m5)
parts=()
i=0
for sentence in "${sentences[@]}"; do
  wav="$work/s$i.wav"
  espeak-ng -v "${voices[$i]}" -s $((140 + 9 * i)) -p $((35 + 5 * i)) -w "$wav" "$sentence"
  # Each sentence at the common rate, followed by a pause of 0.4 to 1.1 s.
  sox "$wav" -r 44100 -c 1 "$work/p$i.wav" pad 0 "0.$((4 + i % 8))"
  parts+=("$work/p$i.wav")
  i=$((i + 1))
done
sox "${parts[@]}" "$work/speech.wav"
sox "$work/speech.wav" "$work/speech2.wav" repeat 2
seconds=$(soxi -D "$work/speech2.wav")
sox -n -r 44100 -c 1 "$work/noise.wav" synth "$seconds" pinknoise vol 0.01
sox -m "$work/speech2.wav" "$work/noise.wav" -c 2 "$work/base.wav" remix 1 1

# One encoded base, then repeated by stream copy: a long recording costs no encoding time.
ffmpeg -v error -nostdin -y -i "$work/base.wav" -c:a libmp3lame -b:a 128k "$work/base.mp3"
ffmpeg -v error -nostdin -y -stream_loop -1 -i "$work/base.mp3" -t $((minutes * 60)) -c copy "$work/out.mp3"
mv "$work/out.mp3" "$out"
