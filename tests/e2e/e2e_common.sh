# Set-up shared by the end-to-end scripts; sourced after they set `e2e_name`, `build` and `source`.
# Gives a scratch folder $work, background processes in `pids` ended on exit, `fail`, an Xvfb
# server of our own as $DISPLAY, and `visible_windows`.
export LANG=C.UTF-8
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($e2e_name): $*" >&2
  [[ -f $work/launcher.log ]] && sed 's/^/  launcher: /' "$work/launcher.log" >&2
  exit 1
}

# A server of our own on a free display, black behind every window.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset -br >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"

# Windows whose name matches the pattern and that are mapped and viewable.
# (xdotool's own name search does not match Japanese titles, so names are compared here.)
visible_windows() {
  local window name
  for window in $(xdotool search --class . 2>/dev/null); do
    name=$(xdotool getwindowname "$window" 2>/dev/null) || name=""
    [[ $name =~ $1 ]] || continue
    xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$window"
  done
  return 0
}
