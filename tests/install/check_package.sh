#!/usr/bin/env bash
# Makes the Debian package of a build (cpack), unpacks it with dpkg -x into a temporary root, runs
# each program's --version from there and checks the installed tree, the declared dependencies
# and that apt would install it here.
# Usage: tests/install/check_package.sh BUILD_DIR   (a Release build: a sanitizer build's package
# would depend on the sanitizer libraries)
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
fail() { echo "FAIL (package): $*" >&2; exit 1; }

rm -rf "$build/package"
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || fail "cpack failed: $(tail -5 "$build/cpack.log")"
debs=("$build"/package/esl-launcher_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one package, found ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

check_launcher=OFF
grep -q -- '--version' "$source/launcher/main.cpp" && check_launcher=ON
"$here/check_installed.sh" "$root/usr" "$version" "$check_launcher" || fail "see above"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libsdl2-2.0-0 libsdl2-ttf-2.0-0 libpng16-16 libc6 libavcodec libavutil; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
[[ $depends != *libasan* && $depends != *libubsan* ]] || fail "a sanitizer build was packaged"
apt-get install -s "$deb" >"$root/apt.log" 2>&1 || fail "apt would not install it: $(tail -5 "$root/apt.log")"
echo "PASS (package): $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB; Depends: $depends"
