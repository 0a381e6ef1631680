#!/usr/bin/env bash
# What the launcher's polling loop costs, on a private Xvfb with the demo pictures:
# - start to window: milliseconds from starting the launcher until its 600 x 500 window is viewable
#   (loose pictures, or with --archive the demo archive only);
# - processor use over SECONDS (default 10) each with the pointer resting inside the window off
#   the buttons, outside the window, and on the Start button: percent of one core, and with perf
#   also frames per second and processor time per frame (a cheaper frame also makes frames come
#   faster, as the loop's sleeps are fixed, so the percentage alone hides part of a gain);
# - beside them, the same figures for a program that only sleeps as the loop does (two 1 ms
#   sleeps a frame: bench/frame_sleep_bench, when built): the floor that no frame can go below.
# - with --syscalls, also the system calls of each state over 5 s (strace -c), for finding what a
#   frame still asks of the kernel.
# - with --starts N, instead: N starts to the window, each as wall time and as the launcher's
#   processor time until then (perf task-clock; the launcher is ended as soon as its window is
#   viewable), with the medians. Processor time hardly depends on the machine's other load. With
#   --both as well, loose and archive starts take turns, and the median of the N pairs' processor
#   time differences follows: the machine's speed drifts over minutes, and the difference of two
#   series taken one after the other moved with it.
# - with --present, instead: bench/window_present_bench (Compose + Present of the launcher's scene on
#   a real shaped window: whole frame changed, one button changed, nothing changed) on the Xvfb.
# Usage: bench/launcher_frame_cost.sh BUILD_DIR [--archive] [--syscalls] [--present]
#        [--starts N [--both]] [SECONDS]
# BUILD_DIR needs launcher/launcher and tools/registry (a Release build for meaningful figures),
# and for --present bench/window_present_bench (configure with -DESL_BENCH=ON).
# The machine's other load shows in the figures: compare builds in one session, one after the
# other.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shift
mode="" syscalls=0 present=0 seconds=10 starts=0 both=0
while (($#)); do
  argument=$1
  shift
  case $argument in
    --starts) starts=$1; shift ;;
    --archive) mode=--archive ;;
    --both) both=1 ;;
    --syscalls) syscalls=1 ;;
    --present) present=1 ;;
    *) seconds=$argument ;;
  esac
done
work=$(mktemp -d)
xserver="" launcher=""
cleanup() {
  [[ -n $launcher ]] && kill "$launcher" 2>/dev/null
  [[ -n $xserver ]] && kill "$xserver" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset -br >/dev/null 2>&1 &
xserver=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.02; done
export DISPLAY=":$(head -1 "$work/display")" LANG=C.UTF-8
if ((present)); then
  export ESL_RUNTIME_DIR=$work
  "$build/bench/window_present_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only
  exit
fi
# Enters the demo folder DIR (prepared with run-demo.sh's options after it) as the launcher's.
enter_demo() {
  local folder=$1
  shift
  [[ -d $folder ]] || "$root/scripts/run-demo.sh" "$build" --prepare-only "$@" "$folder" >/dev/null
  export ESL_REGISTRY_ROOT=$folder/registry ESL_RUNTIME_DIR=$folder/runtime
  cd "$folder"
}
enter_demo "$work/demo" $mode
xdotool mousemove 5 5

viewable() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/600x500/ {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && return 0
  done
  return 1
}
# Waits for the window; gives up when the process given ends first.
wait_viewable() {
  until viewable; do
    kill -0 "$1" 2>/dev/null || { echo "the launcher ended before showing" >&2; exit 1; }
    sleep 0.002
  done
}
median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# One start to the window: wall ms to the file WALL, processor ms to the file CPU.
time_start() {
  local start end runner
  start=$(date +%s%N)
  perf stat -x, -e task-clock -o "$work/start.txt" -- ./launcher 2>/dev/null &
  runner=$!
  wait_viewable "$runner"
  end=$(date +%s%N)
  kill "$(pgrep -P "$runner" -x launcher)"
  wait "$runner" 2>/dev/null || true
  echo $(((end - start) / 1000000)) >> "$1"
  awk -F, '$3 == "task-clock" { printf "%.1f\n", $1 }' "$work/start.txt" >> "$2"
}
# The line of one mode's starts: NAME, then its WALL and CPU files.
report_starts() {
  echo "start to window ($1), $starts starts: wall ms $(tr '\n' ' ' < "$2")" \
    "median $(median < "$2"); processor ms $(tr '\n' ' ' < "$3")median $(median < "$3")"
}
if ((starts > 0 && both)); then
  : > "$work/loose.wall" && : > "$work/loose.cpu" && : > "$work/archive.wall" && : > "$work/archive.cpu"
  for ((i = 0; i < starts; ++i)); do
    enter_demo "$work/demo"
    time_start "$work/loose.wall" "$work/loose.cpu"
    enter_demo "$work/archive-demo" --archive
    time_start "$work/archive.wall" "$work/archive.cpu"
  done
  report_starts "loose files" "$work/loose.wall" "$work/loose.cpu"
  report_starts "--archive" "$work/archive.wall" "$work/archive.cpu"
  paste "$work/archive.cpu" "$work/loose.cpu" | awk '{ printf "%.1f\n", $1 - $2 }' > "$work/gap"
  echo "archive minus loose, processor ms, per pair: $(tr '\n' ' ' < "$work/gap")median $(median < "$work/gap")"
  exit
fi
if ((starts > 0)); then
  : > "$work/wall" && : > "$work/cpu"
  for ((i = 0; i < starts; ++i)); do time_start "$work/wall" "$work/cpu"; done
  report_starts "${mode:-loose files}" "$work/wall" "$work/cpu"
  exit
fi
start=$(date +%s%N)
./launcher &
launcher=$!
wait_viewable "$launcher"
end=$(date +%s%N)
echo "start to window: $(((end - start) / 1000000)) ms (${mode:-loose files})"
sleep 1

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# With perf: processor time from task-clock, and frames from the sleeps (the loop sleeps twice a
# frame), so that a cheaper frame shows even when it only makes frames come faster.
measure() {
  local name=$1 pid=${2:-$launcher} t0 t1
  sleep 1
  if command -v perf >/dev/null &&
    perf stat -x, -e task-clock,syscalls:sys_enter_clock_nanosleep -p "$pid" \
      -o "$work/perf.txt" -- sleep "$seconds" 2>/dev/null; then
    awk -F, -v n="$name" -v s="$seconds" '
      $3 == "task-clock" { ms = $1 } $3 ~ /nanosleep/ { sleeps = $1 }
      END { frames = sleeps / 2; printf "%-16s %5.2f%% of a core, %6.0f frames/s, %5.1f us a frame\n",
              n ":", ms / (10 * s), frames / s, frames ? 1000 * ms / frames : 0 }' "$work/perf.txt"
  else
    t0=$(ticks "$pid")
    sleep "$seconds"
    t1=$(ticks "$pid")
    awk -v n="$name" -v t=$((t1 - t0)) -v hz="$hz" -v s="$seconds" \
      'BEGIN { printf "%-16s %5.1f%% of a core (%d ticks in %d s)\n", n ":", 100 * t / (hz * s), t, s }'
  fi
  if ((syscalls)) && command -v strace >/dev/null; then
    timeout -s INT 5 strace -c -f -p "$pid" -o "$work/strace.txt" >/dev/null 2>&1 || true
    grep -E '^ *[0-9]' "$work/strace.txt" | awk '{printf "    %-16s %s calls\n", $NF, $4}' | head -8
  fi
}
# The launcher's window is the viewable 600 x 500 one (its class name is the game's).
window=$(for id in $(xwininfo -root -tree 2>/dev/null | awk '/600x500/ {print $1}'); do
  xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && echo "$id"
done | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 400)) $((Y + 250))
measure "idle, inside"
xdotool mousemove 5 5
measure "idle, outside"
xdotool mousemove $((X + 148)) $((Y + 178))
measure "hover on Start"
if [[ -x $build/bench/frame_sleep_bench ]]; then
  "$build/bench/frame_sleep_bench" $((seconds + 3)) >/dev/null &
  floor=$!
  measure "sleeps alone" "$floor"
  wait "$floor"
fi
