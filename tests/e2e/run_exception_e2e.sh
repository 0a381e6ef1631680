#!/usr/bin/env bash
# The exception report with its real boxes: the launcher in its own Xvfb server gets a fault
# signal, the boxes are answered with xdotool (save the log and continue, then quit).
# Usage: run_exception_e2e.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
e2e_name="exception report"
source "$(dirname "$0")/e2e_common.sh"

demo=$work/demo
"$source/scripts/run-demo.sh" "$build" --prepare-only "$demo" >/dev/null
[[ -x $demo/exception_reporter ]] || fail "the demo has no exception reporter"
# Sanitizer builds leave faults to the sanitizer unless asked; no desktop dialog: our own box.
export ESL_REGISTRY_ROOT=$demo/registry ESL_RUNTIME_DIR=$demo/runtime ESL_EXCEPTION_REPORT=1
export XDG_STATE_HOME=$work/state PATH=/usr/bin:/bin
unset ESL_EXCEPTION_REPORTER ESL_EXCEPTION_REPORT_SCRIPT

# The first visible window whose name matches the pattern.
find_window() {
  local windows
  windows=$(visible_windows "$1")
  echo "${windows%%$'\n'*}"
}
wait_window() {
  local window=""
  for _ in $(seq 200); do
    window=$(find_window "$1")
    [[ -n $window ]] && break
    sleep 0.05
  done
  [[ -n $window ]] || fail "no window named $1"
  echo "$window"
}
wait_gone() {
  for _ in $(seq 200); do
    [[ -z $(find_window "^$1\$") ]] && return
    sleep 0.05
  done
  fail "window $1 stays"
}
alive() { kill -0 "$launcher" 2>/dev/null; }

( set +e; cd "$demo" && ./launcher >"$work/launcher.log" 2>&1; echo $? >"$work/exit" ) &
pids+=($!)
main=$(wait_window 'そらねそらねランチャ$')
launcher=$(xdotool getwindowpid "$main")
caption='◆　例外エラー情報　◆'

# First fault: Yes (save), the path box prefilled in the state folder takes a path of ours,
# then Yes (continue): the launcher goes on.
kill -SEGV "$launcher"
box=$(wait_window "^$caption\$")
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key y
save=$(wait_window '^ログファイル保存$')
xdotool windowfocus --sync "$save" 2>/dev/null || true
xdotool key ctrl+u
xdotool type --delay 20 "$work/crash"
xdotool key Return
wait_gone 'ログファイル保存'
box=$(wait_window "^$caption\$")
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
wait_gone "$caption"
[[ -s $work/crash.log ]] || fail "no log at $work/crash.log"
LC_ALL=C grep -q $'^RIP+0000H : ' "$work/crash.log" || fail "the log has no code dump"
module=$(head -1 "$work/crash.log" | iconv -f CP932 -t UTF-8)
[[ $module == "モジュール：$demo/launcher"$'\r' ]] || fail "the log names another module: $module"
sleep 0.5
alive || fail "the launcher ended after Continue"
[[ -n $(find_window 'そらねそらねランチャ$') ]] || fail "the launcher window is gone"

# Second fault: Cancel ends the launcher with 255.
kill -SEGV "$launcher"
box=$(wait_window "^$caption\$")
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 200); do [[ -f $work/exit ]] && break; sleep 0.05; done
[[ -f $work/exit ]] || fail "the launcher is still running after Cancel"
[[ $(cat "$work/exit") == 255 ]] || fail "exit code $(cat "$work/exit"), expected 255"
echo "PASS (exception report)"
