#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine. Safe to run again: it only
# installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates xxd
  libgtest-dev libgmock-dev googletest
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libcpp-httplib-dev
  ffmpeg python3 python3-onnx python3-numpy espeak-ng sox
  clang libclang-rt-14-dev valgrind locales
  chromium
  libwebkit2gtk-4.1-dev libbrotli-dev libxtst-dev xvfb xauth dbus xdotool imagemagick
  # The page's icons are emoji; without a colour emoji font they show as empty boxes.
  fonts-noto-color-emoji
)
# The machine image may bring its own Node.js with npm; Debian's is the fallback.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ONNX Runtime: the library inside the npm package, fetched once into a cache outside the tree.
# (cmake/FindOnnxRuntime.cmake checks both hashes.)
cache="${TESMAR_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tesmar}"
tarball="$cache/onnxruntime-node-1.31.1.tgz"
want=d7a3de2b1bba92614abc74af909cc0ba4f4dd5347735418794edeb58cfef2d22
if [ ! -f "$tarball" ] || [ "$(sha256sum "$tarball" | cut -d' ' -f1)" != "$want" ]; then
  mkdir -p "$cache"
  rm -f "$tarball"
  (cd "$cache" && npm pack onnxruntime-node@1.31.1 --silent >/dev/null)
  [ "$(sha256sum "$tarball" | cut -d' ' -f1)" = "$want" ] || { echo "onnxruntime-node tarball hash mismatch" >&2; exit 1; }
fi

# npm test tooling, each from its own lockfile.
while IFS= read -r lock; do
  dir=$(dirname "$lock")
  if [ ! -d "$dir/node_modules" ] || [ "$lock" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --silent)
  fi
done < <(git ls-files '*package-lock.json' 2>/dev/null || true)
