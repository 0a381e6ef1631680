#!/usr/bin/env bash
# Re-measures every speed figure in one run: the library heap against glibc (median ratios of
# RUNS runs), the byte code and the shuffle against xz and gzip (with cycles per random literal
# and per decode of the coder alone), whole-entry loading through OpenEntry, the launcher's start
# to window from loose files and from the archive (wall and processor time, median of STARTS
# starts), and its processor use idle and hovering. With a second build folder, each figure is
# measured for it right after, so that two builds (say this branch and main) are compared under
# the same load.
# Usage: bench/measure_all.sh BUILD_DIR [OTHER_BUILD_DIR]
# Build folders: Release with -DESL_BENCH=ON, with bench/*, launcher/launcher and tools/registry
# built. Environment: RUNS (heap runs, default 5), STARTS (default 9), SPAN (idle and hover
# spans, default 10). The load average is printed at the start and the end: on a shared machine
# compare figures of one run only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
builds=()
for folder in "$@"; do builds+=("$(cd "$folder" && pwd)"); done
((${#builds[@]} >= 1)) || { echo "usage: $0 BUILD_DIR [OTHER_BUILD_DIR]" >&2; exit 2; }
runs=${RUNS:-5} starts=${STARTS:-9} seconds=${SPAN:-10}

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"

section() { printf '\n== %s\n' "$1"; }
plain() { sed 's/\x1b\[[0-9;]*m//g'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

section "library heap / glibc throughput (median of $runs runs)"
for build in "${builds[@]}"; do
  out=$(mktemp)
  for ((i = 0; i < runs; ++i)); do "$build/bench/heap_bench" 2>/dev/null | plain | grep 'throughput' >> "$out"; done
  while read -r label; do
    printf '%s  %-48s %s\n' "$build" "$label" "$(grep -F "$label:" "$out" | awk '{print $NF}' | median)"
  done < <(sed 's/: [0-9.]*$//' "$out" | sort -u)
  rm -f "$out"
done

section "byte code and shuffle decoding (processor time), cycles per random literal"
for build in "${builds[@]}"; do
  echo "$build"
  "$build/bench/elara_codec_bench" 2>/dev/null | plain |
    grep -E 'RandomLiterals|CoderChain|x xz -d|MB/s +[0-9.]+ x' | sed 's/^/  /'
done

section "whole entries through OpenEntry (median of 3)"
for build in "${builds[@]}"; do
  echo "$build"
  "$build/bench/archive_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only \
    2>/dev/null | plain | grep median | sed 's/^/  /'
done

section "launcher start to window ($starts starts each, loose and archive in turn)"
for build in "${builds[@]}"; do
  echo "$build"
  "$here/launcher_frame_cost.sh" "$build" --starts "$starts" --both | sed 's/^/  /'
done

section "launcher processor use, $seconds s each"
for build in "${builds[@]}"; do
  echo "$build"
  "$here/launcher_frame_cost.sh" "$build" "$seconds" | grep -v 'start to window' | sed 's/^/  /'
done

echo
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
