#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and the sanitizers in build-fuzz/ and runs them.
#
#   scripts/fuzz.sh --short            every target for a few seconds (their ctest entries; CI)
#   scripts/fuzz.sh SECONDS [NAME...]  the named fuzzers (default: all) for SECONDS each, in
#                                      parallel; corpora in build-fuzz/fuzz/corpus/, logs and
#                                      crash inputs in build-fuzz/fuzz/logs/
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-fuzz
# Warnings stay warnings here: the gcc build enforces them, this one looks for crashes.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESMAR_WERROR=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTESMAR_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz/all --parallel "$(nproc)"

if [ "${1:-}" = --short ]; then
  exec ctest --test-dir "$build" -L fuzz --output-on-failure --parallel "$(nproc)"
fi

seconds=${1:?usage: scripts/fuzz.sh --short | SECONDS [NAME...]}
shift
if (($# == 0)); then
  set -- $(find fuzz/corpus -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
fi

# Seeds made at test time (signed files) first; each fuzzer then grows its corpus in the build tree.
ctest --test-dir "$build" -L fuzz -R _seeds >/dev/null
logs="$build/fuzz/logs"
mkdir -p "$logs"
pids=()
for name in "$@"; do
  corpus="$build/fuzz/corpus/$name"
  mkdir -p "$corpus" "$logs/$name"
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  "$build/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "${dict[@]}" -artifact_prefix="$logs/$name/" "$corpus" "fuzz/corpus/$name" >"$logs/$name/log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  name=${*:i+1:1}
  if wait "${pids[$i]}"; then
    echo "$name: clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$name/log" | grep -o '[0-9]*$') runs)"
  else
    echo "$name: FAILED, see $logs/$name/ (log and crash input)"
    status=1
  fi
done
exit $status
