#!/usr/bin/env bash
# Installs dependencies, builds the launcher and shows it on the bundled demo pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"
if [[ -z ${DISPLAY:-} ]]; then
  echo "demo: no display (DISPLAY is not set); the launcher needs an X server to show its window." >&2
  exit 1
fi
exec scripts/run-demo.sh build/release
