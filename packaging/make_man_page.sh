#!/usr/bin/env bash
# Writes a tool's manual page, gzip-compressed, with help2man from its --help and --version.
# The --help text names the program as built ("archive") in its usage lines; the page names the
# installed program ("esl-archive") in a synopsis made here from those lines.
# Usage: make_man_page.sh PROGRAM BUILT_NAME INSTALLED_NAME SUMMARY OUTPUT
set -euo pipefail
program=$1 built=$2 installed=$3 summary=$4 output=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Usage lines: "usage: NAME ..." and the lines below it that start with blanks and NAME.
"$program" --help >"$work/help" 2>&1
awk -v built="$built" '
  BEGIN { pattern = "^[ \t]*" built "( |$)" }
  NR == 1 || inUsage {
    line = $0
    if (NR == 1) {
      inUsage = sub(/^[Uu]sage:[ \t]*/, "", line)
      if (inUsage && line == "") next  # "usage:" alone, the forms below it
    }
    if (inUsage && line ~ pattern) { print line > "/dev/stderr"; next }
    inUsage = 0
  }
  { print }
' "$work/help" >"$work/description" 2>"$work/usage"

# The synopsis in roff: the name in bold, the rest as written (backslashes and dashes escaped).
{
  echo "[SYNOPSIS]"
  sed -e 's/^[ \t]*'"$built"'[ \t]*//' -e 's/\\/\\e/g' -e 's/-/\\-/g' \
      -e 's/^\(.*\)$/\\fB'"$installed"'\\fR \1\n.br/' "$work/usage"
} >"$work/include"

# help2man takes the page's name from the program it runs.
cat >"$work/$installed" <<SCRIPT
#!/bin/sh
case "\$1" in
  --help) cat "$work/description" ;;
  *) exec "$program" "\$@" ;;
esac
SCRIPT
chmod +x "$work/$installed"
help2man --no-info --name="$summary" --include="$work/include" --output="$work/page.1" \
  "$work/$installed"
gzip -9n -c "$work/page.1" >"$output.tmp"
mv -f "$output.tmp" "$output"
