#!/usr/bin/env bash
# Installs this build into a temporary prefix and checks what a user gets.
# Usage: run_install_test.sh CASE BUILD_DIR VERSION CHECK_LAUNCHER_VERSION(ON|OFF)
set -euo pipefail
case_name=$1 build=$2 version=$3 check_launcher=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"

# The fields of a desktop entry's Exec value as a launcher of menus reads them: string escapes
# first, then double-quoted arguments with \" \` \$ \\ inside; one field per line.
exec_fields() {
  python3 - "$1" <<'PY'
import sys
value = next(l for l in open(sys.argv[1], encoding="utf-8") if l.startswith("Exec="))[5:].rstrip("\n")
text, i = "", 0
while i < len(value):
    if value[i] == "\\" and i + 1 < len(value):
        text += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], "\\" + value[i + 1])
        i += 2
    else:
        text += value[i]
        i += 1
fields, field, quoted, i = [], "", False, 0
while i < len(text):
    c = text[i]
    if quoted and c == "\\" and i + 1 < len(text) and text[i + 1] in '"`$\\':
        field += text[i + 1]; i += 2; continue
    if c == '"':
        quoted = not quoted
    elif c == " " and not quoted:
        fields.append(field); field = ""
    else:
        field += c
    i += 1
fields.append(field)
print("\n".join(f.replace("%%", "%") for f in fields))
PY
}

case $case_name in
  installed_tree)
    "$here/check_installed.sh" "$prefix" "$version" "$check_launcher" || fail "see above"
    if [[ -x $build/launcher/launcher ]]; then
      [[ -x $prefix/bin/esl-launcher ]] || fail "the launcher is not installed"
    fi
    ;;
  desktop_entry)
    tool=$prefix/bin/esl-desktop-entry
    export XDG_DATA_HOME=$work/data
    # A folder name with every character that Exec quoting must escape, and Japanese.
    game="$work/ゲーム \"q\" \`b\` \$HOME \\ 100%"
    mkdir -p "$game"
    printf '#!/bin/sh\necho started >"%s"\n' "$work/started" >"$game/launcher"
    chmod +x "$game/launcher"
    "$tool" add "$game" >/dev/null || fail "add failed"
    "$tool" add "$game/" >/dev/null || fail "adding again failed"
    entries=("$XDG_DATA_HOME"/applications/esl-launcher-*.desktop)
    [[ ${#entries[@]} -eq 1 && -f ${entries[0]} ]] || fail "expected one entry: ${entries[*]}"
    entry=${entries[0]}
    if command -v desktop-file-validate >/dev/null; then
      desktop-file-validate "$entry" || fail "the entry does not validate"
    fi
    [[ $(exec_fields "$entry") == "$game/launcher" ]] ||
      fail "Exec reads back as '$(exec_fields "$entry")'"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [[ -f $icon && $icon == "$XDG_DATA_HOME"/icons/* ]] || fail "no icon at '$icon'"
    # What a menu runs: the program named by Exec.
    "$(exec_fields "$entry")"
    [[ -f $work/started ]] || fail "the entry's command did not start the launcher"

    # Refusals, each with a message and a status.
    mkdir -p "$work/empty"
    set +e
    "$tool" add "$work/empty" 2>"$work/err"; status=$?
    set -e
    [[ $status -eq 2 && -s $work/err ]] || fail "a folder without a launcher gave $status"
    set +e
    "$tool" add "$work/missing" 2>"$work/err"; status=$?
    set -e
    [[ $status -eq 2 && -s $work/err ]] || fail "a missing folder gave $status"
    set +e
    "$tool" frobnicate "$game" 2>/dev/null; status=$?
    set -e
    [[ $status -eq 1 ]] || fail "an unknown command gave $status"

    # Removal works also once the game folder is gone, and twice.
    rm -rf "$game"
    "$tool" remove "$game" >/dev/null || fail "remove failed"
    [[ ! -e $entry && ! -e $icon ]] || fail "the entry or its icon is still there"
    "$tool" remove "$game" >/dev/null || fail "removing again failed"
    left=$(find "$XDG_DATA_HOME" -name 'esl-launcher-*' -o -name '.esl-launcher-*')
    [[ -z $left ]] || fail "left behind: $left"
    ;;
  *) fail "unknown case" ;;
esac
echo "PASS ($case_name)"
