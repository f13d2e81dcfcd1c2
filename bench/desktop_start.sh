#!/usr/bin/env bash
# The desktop program's start: launch to the page's first answered get_status (goal: under 1.5 s)
# and the idle memory of all its processes, over several starts in a virtual display with a
# temporary home. Prints a Markdown row; exits 1 when the median misses the goal.
#   bash bench/desktop_start.sh [build folder, default build-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
if [ "${BENCH_INNER:-}" != 1 ]; then
  {
    bash scripts/setup.sh
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" --target bench_desktop_start tesmar_dev_models
  } >&2
  # The table goes out on descriptor 3: what the session's services print goes to standard error.
  exec env BENCH_INNER=1 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$build" \
    3>&1 1>&2 2> /dev/null
fi

runs=${BENCH_RUNS:-5}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
export LOCALAPPDATA="$home/AppData/Local" APPDATA="$home/AppData/Roaming" NO_AT_BRIDGE=1
export QUELLWISE_API_BASE=http://127.0.0.1:9 TESMAR_MODEL_DIR="$PWD/apps/tesmar-desktop-app/spike/models"
results=()
for _ in $(seq "$runs"); do
  results+=("$(BENCH_LAUNCH_NS=$(date +%s%N) "$build/bin/bench_desktop_start")")
  sleep 1  # the web view's helper processes end once the program has gone
done
printf '%s\n' "${results[@]}" | /usr/bin/python3 >&3 -c '
import json, statistics, sys
rows = [json.loads(line) for line in sys.stdin]
start = sorted(r["start_s"] for r in rows)
median = statistics.median(start)
pss = statistics.median(r["pss_mb"] for r in rows)
rss = statistics.median(r["rss_mb"] for r in rows)
procs = max(r["processes"] for r in rows)
load = open("/proc/loadavg").read().split()[0]
print("| desktop start | runs | fastest s | median s | goal s | idle PSS MB | idle RSS MB | processes | load |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
print(f"| launch to first get_status | {len(rows)} | {start[0]:.2f} | {median:.2f} | 1.5 | {pss:.0f} | {rss:.0f} | {procs} | {load} |")
sys.exit(0 if median < 1.5 else 1)
'
