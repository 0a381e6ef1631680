#!/usr/bin/env bash
# Lays out a demo install beside a build and starts the launcher there:
#   DEMO/launcher          a copy of the launcher (it looks for its pictures beside itself)
#   DEMO/exception_reporter  its exception reporter
#   DEMO/cg/               the demo pictures (loose files), or with --archive only DEMO/mcg.cgp
#   DEMO/game/GameSys.exe  a small script that shows that Start worked
#   DEMO/registry/         the settings store (ESL_REGISTRY_ROOT): INSTALLDIR names DEMO/game
# Usage: scripts/run-demo.sh BUILD_DIR [--archive] [--prepare-only] [DEMO_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: scripts/run-demo.sh BUILD_DIR [--archive] [--prepare-only] [DEMO_DIR]"
if [[ $# -eq 0 || ${1:-} == -* ]]; then
  echo "$usage" >&2
  [[ ${1:-} == --help || ${1:-} == -h ]] && exit 0
  exit 1
fi
if [[ ! -x $1/launcher/launcher ]]; then
  echo "run-demo: $1 holds no built launcher (build it first: cmake --build $1)" >&2
  exit 1
fi
build=$(cd "$1" && pwd)
shift
archive=0 prepare=0 demo=""
for argument in "$@"; do
  case $argument in
    --archive) archive=1 ;;
    --prepare-only) prepare=1 ;;
    *) demo=$argument ;;
  esac
done
demo=${demo:-$build/demo}
rm -rf "$demo"
mkdir -p "$demo/game" "$demo/registry/machine" "$demo/runtime"
chmod 700 "$demo/runtime"
cp "$build/launcher/launcher" "$demo/launcher"
# The exception reporter lives beside the program it reports for.
[[ -x $build/launcher/exception_reporter ]] && cp "$build/launcher/exception_reporter" "$demo/"
if ((archive)); then
  cp "$root/assets/mcg.cgp" "$demo/mcg.cgp"
else
  mkdir -p "$demo/cg"
  cp "$root"/assets/cg/*.bmp "$demo/cg/"
fi
for program in GameSys.exe setup.exe; do
  cat > "$demo/game/$program" <<SCRIPT
#!/bin/sh
# Demo stand-in for the game's $program: records how it was started, then says so on screen.
echo "\$(pwd) \$#" > "$demo/game/$program.started"
command -v xmessage >/dev/null && exec xmessage -center "$program started from \$(pwd)"
SCRIPT
  chmod +x "$demo/game/$program"
done
export ESL_REGISTRY_ROOT="$demo/registry" ESL_RUNTIME_DIR="$demo/runtime"
"$build/tools/registry" set 'HKLM\SOFTWARE\tovik\そらねそらね' INSTALLDIR "$demo/game"
((prepare)) && exit 0
echo "Starting the launcher in $demo (Start runs $demo/game/GameSys.exe)."
cd "$demo"
exec ./launcher
