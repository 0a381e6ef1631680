#!/usr/bin/env bash
# Installs dependencies, builds everything and runs every test:
#   1. the test build (GCC, AddressSanitizer + UndefinedBehaviorSanitizer, warnings as errors):
#      unit tests, tool tests and the end-to-end tests under Xvfb;
#   2. the fuzz build (clang, libFuzzer): each target briefly over its seed corpus;
#   3. the Release build of the benchmarks (built, not run: see bench/README.md) and of the Debian
#      package (unpacked into a temporary root, each program's --version run from there);
#   4. the ThreadSanitizer build (clang) of the tests that run threads: the library heap (core),
#      the kernel layer (platform), the wave device, the mixing server and the OTO player and
#      stream (sound), the sound board (graphics). Only those targets are built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DESL_SANITIZE=ON -DESL_WERROR=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DESL_FUZZ=ON -DESL_UI=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DESL_WERROR=ON
cmake --build build/fuzz -j "$jobs"
ctest --test-dir build/fuzz --output-on-failure -j "$jobs"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DESL_BENCH=ON
cmake --build build/release -j "$jobs"
tests/install/check_package.sh build/release

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DESL_TSAN=ON -DESL_UI=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DESL_WERROR=ON
cmake --build build/tsan -j "$jobs" --target core_tests platform_tests sound_tests graphics_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan -L 'core|platform|sound|graphics' --output-on-failure -j "$jobs"
