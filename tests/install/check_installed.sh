#!/usr/bin/env bash
# Checks an installed tree (a prefix, or the /usr of an unpacked package): every program in bin/
# is named esl-*, answers --version with "NAME VERSION" and has a manual page; the icon is there.
# Usage: check_installed.sh PREFIX VERSION CHECK_LAUNCHER_VERSION(ON|OFF)
set -euo pipefail
prefix=$1 version=$2 check_launcher=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ -d $prefix/bin ]] || fail "no $prefix/bin"
for program in "$prefix"/bin/*; do
  name=$(basename "$program")
  [[ $name == esl-* ]] || fail "bin/$name lacks the esl- prefix"
  [[ -f $prefix/share/man/man1/$name.1.gz || -f $prefix/share/man/man1/$name.1 ]] ||
    fail "no manual page for $name"
  [[ $name == esl-launcher && $check_launcher != ON ]] && continue
  # No display and a store of its own: a launcher that ignored --version could not open a window.
  output=$(env -u DISPLAY ESL_REGISTRY_ROOT=/nonexistent timeout 20 "$program" --version </dev/null) ||
    fail "$name --version failed"
  [[ $(head -1 <<<"$output") =~ ^${name}\ ${version//./\\.}$ ]] ||
    fail "$name --version says '$output'"
done
for tool in archive picture registry desktop-entry; do
  [[ -x $prefix/bin/esl-$tool ]] || fail "esl-$tool is not installed"
done
[[ -f $prefix/share/icons/hicolor/128x128/apps/esl-launcher.png ]] || fail "no icon"
if [[ -e $prefix/bin/esl-launcher ]]; then
  [[ -x $prefix/libexec/esl-launcher/esl-exception-reporter ]] || fail "no exception reporter"
fi
echo "installed programs: $(cd "$prefix/bin" && echo *)"
