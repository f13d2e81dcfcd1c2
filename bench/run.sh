#!/usr/bin/env bash
# Builds the benchmark programs (Release, in build-bench/), makes the models and recordings (cached
# in bench/out/) and prints the table; exits 1 when a goal is missed. See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
{
  bash scripts/setup.sh
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build build-bench --target bench_analyze bench_bare_runs bench_desktop_job tesmar-mcp
  cmake --build build-bench --target ui-test-host desktop-backend-harness tesmar_dev_models
} >&2
status=0
/usr/bin/python3 bench/harness.py build-bench bench/out || status=1
# The desktop page: its bundle sizes and how fast it draws a long report in Chromium.
(cd apps/tesmar-desktop-app/ui &&
  UI_TEST_HOST=../../../build-bench/bin/ui-test-host BACKEND_HARNESS=../../../build-bench/bin/desktop-backend-harness \
  UI_DIST=dist node e2e/bench.mjs) || status=1
# The desktop program's start in a virtual display.
bash bench/desktop_start.sh build-bench || status=1
exit $status
