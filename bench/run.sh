#!/usr/bin/env bash
# Builds the benchmark programs (Release, in build-bench/), makes the models and recordings (cached
# in bench/out/) and prints the table; exits 1 when a goal is missed. See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
{
  bash scripts/setup.sh
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build build-bench --target bench_analyze bench_bare_runs tesmar-mcp
} >&2
exec /usr/bin/python3 bench/harness.py build-bench bench/out
