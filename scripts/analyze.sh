#!/usr/bin/env bash
# Analyses one recording from the command line: builds what is missing, then asks tesmar-mcp for
# one analyze_recording call over JSON-RPC, exactly as an MCP client would, and prints the result.
#
# Usage: scripts/analyze.sh <recording> [report.html]
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: scripts/analyze.sh <recording> [report.html]" >&2
  exit 2
fi
# The server resolves relative paths against its own working folder; make them absolute first.
recording=$(realpath -m -- "$1")
report=""
[ $# -eq 2 ] && report=$(realpath -m -- "$2")

cd "$(dirname "$0")/.."
build=${TESMAR_BUILD_DIR:-build}
server="$build/bin/tesmar-mcp"

# Everything the build prints goes to standard error, so standard output holds only the result.
{
  bash scripts/setup.sh
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$build" --target tesmar-mcp tesmar_dev_models
} >&2

arguments=$(/usr/bin/python3 -c '
import json, sys
arguments = {"path": sys.argv[1]}
if sys.argv[2]:
    arguments["report_path"] = sys.argv[2]
print(json.dumps(arguments))' "$recording" "$report")

exec /usr/bin/python3 scripts/mcp_call.py analyze_recording "$arguments" -- "$server"
