#!/usr/bin/env bash
# Packs the demo pictures into the launcher's picture archive assets/mcg.cgp: each picture with its
# "@" alpha companion becomes one 32-bit bitmap (the archive holds no companions), and the entries
# rotate through the four encodings so that every decoding path is used. The password is the
# launcher's (SORANE_CG_PASSWORD, default tovik_sorasora_cg).
# Usage: tools/make_demo_archive.sh BUILD_DIR [OUTPUT]   (BUILD_DIR holds tools/picture and tools/archive)
set -euo pipefail
export LC_ALL=C  # a fixed order of the pictures, so that each keeps its encoding
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
output=${2:-$root/assets/mcg.cgp}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
encodings=(raw elara_code bshf_crypt elara_crypt)
arguments=()
index=0
for picture in "$root"/assets/cg/*.bmp; do
  name=$(basename "$picture")
  [[ $name == *@.bmp ]] && continue
  "$build/tools/picture" to-bmp "$picture" -o "$work/$name" --alpha 32
  # MAIN.bmp sorts first; from bg.bmp on the rotation starts at elara_crypt.
  arguments+=(--encoding "${encodings[(index + 2) % 4]}" "$work/$name")
  index=$((index + 1))
done
export ELARA_PASSWORD=${SORANE_CG_PASSWORD:-tovik_sorasora_cg}
"$build/tools/archive" create "$output" --cgp "${arguments[@]}"
"$build/tools/archive" test "$output"
echo "$index pictures packed into $output"
