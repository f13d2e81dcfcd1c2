#!/usr/bin/env bash
# Builds the desktop program (installing what is missing) and opens it.
#
# Usage: scripts/desktop.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TESMAR_BUILD_DIR:-build}
{
  bash scripts/setup.sh
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$build" --target tesmar-desktop-app tesmar-mcp tesmar_dev_models
} >&2
exec "$build/bin/tesmar-desktop-app"
