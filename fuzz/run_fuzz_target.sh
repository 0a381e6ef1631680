#!/usr/bin/env bash
# Runs one fuzz target for a few seconds over its seed corpus. New inputs go to a scratch folder,
# so the committed corpus stays as it is; a crash input is kept beside the scratch folder.
set -euo pipefail
target=$1 corpus=$2 seconds=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$corpus"
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="${TMPDIR:-/tmp}/$(basename "$target")-" "$scratch" "$corpus"
