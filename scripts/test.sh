#!/usr/bin/env bash
# Set-up, build and every test. TESMAR_SANITIZE=1 builds with ASan + UBSan in build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=build
flags=(-DTESMAR_WERROR=ON)
if [ "${TESMAR_SANITIZE:-0}" = 1 ]; then
  build=build-asan
  flags+=(-DTESMAR_SANITIZE=ON)
fi
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}"
cmake --build "$build" --parallel "$jobs"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600

# The fuzz targets (clang, libFuzzer, sanitizers; build-fuzz/), each run for a few seconds.
bash scripts/fuzz.sh --short
