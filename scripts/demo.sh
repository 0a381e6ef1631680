#!/usr/bin/env bash
# Installs dependencies, builds the launcher and shows it on the bundled demo pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"
if [[ ! -x build/release/launcher/launcher ]]; then
  echo "The launcher is not built yet: this checkout holds the library and its tools only."
  exit 0
fi
exec scripts/run-demo.sh build/release
